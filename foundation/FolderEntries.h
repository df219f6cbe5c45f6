#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quill_ark::folder_entries
{

/** One entry directly inside a folder, as it is on disk: links are never
    followed, so a link is `other` whatever it points at. */
struct Entry
{
    enum class Kind
    {
        file,
        folder,
        other
    };

    juce::String name;
    juce::File file;
    Kind kind = Kind::other;
    /** Whether the entry belongs to this process's user. */
    bool own = false;
    juce::int64 modifiedMs = 0;
};

/** The entries directly inside `folder` ("." and ".." left out), in no
    particular order; none when it cannot be read.

    A name on disk is bytes: one that is not well-formed UTF-8 is left out,
    because it would corrupt a juce::String made straight from it, and as a
    repaired string it would name another file. This program never gives
    such names, so no caller needs those entries; removeTree and count still
    see them. Any thread. */
std::vector<Entry> list (const juce::File& folder);

/** How many entries `folder` holds, whatever their names' bytes; hidden
    ones (starting with ".") only when asked. 0 when it cannot be read.
    Any thread. */
int count (const juce::File& folder, bool includeHidden);

/** The regular files directly inside `folder` whose names match the
    wildcard (case-sensitively, as Linux names are), sorted by name.
    Any thread. */
juce::Array<juce::File> filesMatching (const juce::File& folder, const juce::String& wildcard);

/** Deletes `folder` with everything in it, whatever the names' bytes. A
    link inside is removed as a link, never followed; `folder` itself must
    be a real folder, not a link. Returns whether it is gone. Any thread. */
bool removeTree (const juce::File& folder);

} // namespace quill_ark::folder_entries
