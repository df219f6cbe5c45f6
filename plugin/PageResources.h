#pragma once

#include "PageView.h"

#include <juce_core/juce_core.h>

namespace quill_ark::page_resources
{

/** The Content-Type for a file extension (looked up lower-cased); unknown
    extensions are "application/octet-stream". Any thread. */
juce::String getMimeForExtension (const juce::String& extension);

/** The stream's whole content, read from its start. Any thread. */
std::vector<std::byte> streamToVector (juce::InputStream& stream);

/** The path the routes are matched on: the text before the first "?", then
    before the first "#". */
juce::String cleanPath (const juce::String& path);

/** One of the page's own files out of the archive: "" and "/" name
    "index.html", any other path the entry named by the text after its first
    "/" (exact, case-sensitive). Nothing when there is no such entry or it
    cannot be read. Called on the message thread. */
std::optional<PageResource> fromArchive (juce::ZipFile& archive, const juce::String& cleanedPath);

} // namespace quill_ark::page_resources
