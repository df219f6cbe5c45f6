#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::file_move
{

/** Moves a file to a path where nothing is yet; whatever appears there
    first (another file, a name differing only in case counts as another
    file) is never replaced, and the move fails instead.

    Within one file system it is a rename. Across file systems the file is
    copied into a temporary sibling of the target (created exclusively, so it
    is this call's own), flushed to disk, its size checked against the
    source's, renamed to the target, and only then is the source deleted; any
    failure removes that temporary copy and keeps the source where it was.
    The result's message says what failed, for the log. Any thread. */
juce::Result moveWithoutReplacing (const juce::File& from, const juce::File& to);

/** The copy-and-delete half of moveWithoutReplacing, also used on its own
    where a rename is known not to work. Any thread. */
juce::Result copyThenDelete (const juce::File& from, const juce::File& to);

/** Opens a file just written and flushes it to disk; false when it cannot.
    Any thread. */
bool syncToDisk (const juce::File& file);

/** Renames within one folder without replacing anything at the target.
    Any thread. */
bool renameWithoutReplacing (const juce::File& from, const juce::File& to);

} // namespace quill_ark::file_move
