#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::export_names
{

/** A name from the page or the service made fit to be one file or folder
    name (file_names::cleaned): never ".", ".." or a leading "~". Empty when
    nothing is left, which counts as no name. Any thread. */
juce::String clean (const juce::String& name);

/** The child of `folder` named `name` (a name already cleaned), or an empty
    File when the name is not file_names::isSafeSegment or the result does
    not lie directly inside the folder. Any thread. */
juce::File childInside (const juce::File& folder, const juce::String& name);

} // namespace quill_ark::export_names
