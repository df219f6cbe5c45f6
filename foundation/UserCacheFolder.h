#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::cache
{

/** $XDG_CACHE_HOME/Quillark when XDG_CACHE_HOME is an absolute path, else
    ~/.cache/Quillark. Nothing is created. Any thread. */
juce::File baseFolder();

/** Makes sure a private folder exists at a relative path under baseFolder()
    ("stems", "captures/<id>") and puts it in `folder`.

    Every level from baseFolder() down is created when missing with mode
    0700 and checked without following links: a symbolic link, something
    that is not a folder, or a folder owned by another user is refused (an
    error line tagged "cache" names it, and the result's message says so for
    the user). A folder of the user's that others can read is narrowed to
    0700. Folders above baseFolder() are created when missing, not checked.
    Any thread. */
juce::Result openFolder (const juce::String& relativePath, juce::File& folder);

/** The same checks for `folder` and every level between `checkedParent`
    (a folder already opened with openFolder, not checked again) and it;
    `folder` must lie inside `checkedParent`. Any thread. */
juce::Result openFolderInside (const juce::File& checkedParent, const juce::File& folder);

} // namespace quill_ark::cache
