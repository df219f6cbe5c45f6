#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::folders
{

/** Checks an existing folder that should hold only this user's files, through
    a descriptor opened without following a link, so what is checked is what
    is narrowed: a symbolic link, something that is not a folder, or a folder
    owned by another user is refused, and a folder others can read is narrowed
    to 0700. Returns the reason for refusing it, phrased to follow the
    folder's name ("is a symbolic link", "belongs to another user"), or "" when
    it is fine. Creates nothing. Any thread. */
juce::String whyNotPrivate (const juce::File& folder);

} // namespace quill_ark::folders
