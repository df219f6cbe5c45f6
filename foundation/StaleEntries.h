#pragma once

#include "FolderEntries.h"

#include <functional>

namespace quill_ark::stale_entries
{

/** Removes, directly inside `root`, what this program left there and no
    longer uses: each entry of this user that is a real folder or a regular
    file, was last modified before `cutOffMs` and that `mayGo` accepts. A
    folder goes with everything in it (folder_entries::removeTree). Links
    are never followed or removed, entries of other users never touched, and
    nothing happens when `root` itself is not a real folder of this user.
    Returns what was removed, for the caller to log. Any thread. */
juce::Array<juce::File> remove (const juce::File& root,
                                juce::int64 cutOffMs,
                                const std::function<bool (const folder_entries::Entry&)>& mayGo);

} // namespace quill_ark::stale_entries
