#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What becomes of a crop when the file under it changes length or rate. */
namespace quill_ark::crop_refit
{

/** A crop as sample offsets into its source range: [start, end). */
struct Offsets
{
    juce::int64 start = 0;
    juce::int64 end = 0;

    bool operator== (const Offsets& other) const noexcept { return start == other.start && end == other.end; }
};

/** Seconds into a source as a sample offset at `rate`: rounded half away
    from zero and held to lowest..highest. Any thread; pure. */
juce::int64 offsetAt (double seconds, double rate, juce::int64 lowest, juce::int64 highest);

/** The crop over the source as it is now (`length` samples at `rate`),
    given the crop over the source as it was (at `oldRate`): the same
    seconds into the source, rounded half away from zero and held to the new
    length, as a crop asked for by the page is. A crop that keeps nothing
    there (it lay wholly past the new end) is none: the caller then takes
    its default, as the context range takes its default when it selects
    nothing. Any thread; pure. */
std::optional<Offsets> refitted (const Offsets& crop, double oldRate, juce::int64 length, double rate);

} // namespace quill_ark::crop_refit
