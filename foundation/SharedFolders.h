#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::shared_folders
{

/** Makes the folder and any of its parents that are missing; true when it
    is a folder afterwards. Others may make the same folders at the same
    moment (two instances saving their settings into a new home): a folder
    made meanwhile by anyone counts as made, at every level, where
    juce::File::createDirectory fails when another writer makes a parent
    between its look and its own mkdir. Any thread. */
bool make (const juce::File& folder);

} // namespace quill_ark::shared_folders
