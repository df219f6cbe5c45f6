#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::export_names
{

/** A name from the page or the service made fit to be one file or folder
    name (file_names::cleaned): never ".", ".." or a leading "~", and free
    of the characters that reorder text. Empty when nothing is left, which
    counts as no name. Any thread. */
juce::String clean (const juce::String& name);

/** A file name without its extension, cut at its last dot as
    File::withFileExtension cuts it; a name whose only dot leads is kept
    whole. Pure; any thread. */
juce::String withoutExtension (const juce::String& fileName);

/** The child of `folder` named `name` (a name already cleaned), or an empty
    File when the name is not file_names::isSafeSegment, passes a file
    name's 255 bytes, or the result does not lie directly inside the
    folder. Any thread. */
juce::File childInside (const juce::File& folder, const juce::String& name);

/** The child of `folder` named `head` (already cleaned) then `tail` (what
    the name needs whole: the extension, a range, a number), cut to fit
    where the whole would not (name_budget::fitted); as childInside
    otherwise. Any thread. */
juce::File fittedChild (const juce::File& folder, const juce::String& head, const juce::String& tail);

/** The n-th name of a series in `folder` (name_budget::numbered): `head`
    then `tail`, with " (n)" between them from the second on, cut to fit;
    as childInside otherwise. Any thread. */
juce::File numberedChild (const juce::File& folder, const juce::String& head, int n, const juce::String& tail);

} // namespace quill_ark::export_names
