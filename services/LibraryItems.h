#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::library
{

/** The page's item for one record of the liked library. Every key is
    present; values the record lacks take the page's defaults (null, or 0
    for numbers). Pure; any thread. */
juce::var toLikedItem (const juce::var& record);

/** The page's item for one stem record of the history. "liked" is present
    only when the record says whether it is a favourite. Pure; any thread. */
juce::var toHistoryItem (const juce::var& record);

/** Appends the output sets of one history run, in order: one set per
    variation array, then one for the records that stood loose in the run,
    empty groups skipped. Sets are numbered from "Output Set 01" within each
    run. A run without an "items" array adds nothing. Pure; any thread. */
void addSetsOfRun (const juce::var& run, juce::Array<juce::var>& sets);

/** The distinct texts of a genre array in first-seen order, joined with
    ", "; "" for anything that is not an array. Pure; any thread. */
juce::String joinGenres (const juce::var& genres);

/** Every "uri" value anywhere in a JSON value (items, sets' items, ...)
    as text, each distinct text once (case-sensitive; the empty text too), in
    the order met. A "uri" value is not searched further. Pure; any thread. */
juce::StringArray collectUris (const juce::var& value);

/** A JSON number (or numeric text) as an int clamped into [lowest,
    highest]; the fallback when the value is absent, not a number or NaN.
    Huge and fractional numbers never overflow the conversion. Pure. */
int clampedInteger (const juce::var& value, int fallback, int lowest, int highest);

/** "Output Set " and the 1-based number, at least two digits. */
juce::String setName (int number);

} // namespace quill_ark::library
