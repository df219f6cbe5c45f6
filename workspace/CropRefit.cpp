/*
 * Carries a crop over to a changed source by converting its sample offsets to seconds and back at
 * the new rate.
 */
#include "workspace/CropRefit.h"

#include <cmath>

namespace quill_ark::crop_refit
{

juce::int64 offsetAt (double seconds, double rate, juce::int64 lowest, juce::int64 highest)
{
    const auto samples = std::round (seconds * rate);
    return (juce::int64) juce::jlimit ((double) lowest, (double) highest, samples);
}

std::optional<Offsets> refitted (const Offsets& crop, double oldRate, juce::int64 length, double rate)
{
    if (! (oldRate > 0.0 && rate > 0.0) || length <= 0)
        return std::nullopt;

    // From 44100 to 48000 Hz, 22050..44100 becomes 24000..48000; a crop past the end collapses to
    // length..length and is dropped below.
    const auto start = offsetAt ((double) crop.start / oldRate, rate, 0, length);
    const auto end = offsetAt ((double) crop.end / oldRate, rate, start, length);

    if (end <= start)
        return std::nullopt;

    return Offsets { start, end };
}

} // namespace quill_ark::crop_refit
