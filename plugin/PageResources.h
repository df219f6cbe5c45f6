#pragma once

#include "page/PageView.h"

#include <juce_core/juce_core.h>

namespace quill_ark::page_resources
{

/** The Content-Type for a file extension (looked up lower-cased); unknown
    extensions are "application/octet-stream". Any thread. */
juce::String getMimeForExtension (const juce::String& extension);

/** The stream's whole content, read from its start. Any thread. */
std::vector<std::byte> streamToVector (juce::InputStream& stream);

/** At most `maxBytes` of the stream's content from its start: nothing when
    the stream is longer, or claims to be, so a corrupt archive entry or a
    stream of unknown length never fills memory. Any thread. */
std::optional<std::vector<std::byte>> readCapped (juce::InputStream& stream, std::size_t maxBytes);

/** Whether an archive entry name is relative and stays inside the archive:
    not absolute, no ".." or "." segment, no backslash. */
bool isSafeEntryName (const juce::String& name);

/** The path the routes are matched on: the text before the first "?", then
    before the first "#". */
juce::String cleanPath (const juce::String& path);

/** One of the page's own files out of the archive: "" and "/" name
    "index.html", any other path the entry named by the text after its first
    "/" (exact, case-sensitive). Nothing when there is no such entry, the
    name could leave the archive, or the entry cannot be read or is
    implausibly large. Called on the message thread. */
std::optional<PageResource> fromArchive (juce::ZipFile& archive, const juce::String& cleanedPath);

} // namespace quill_ark::page_resources
