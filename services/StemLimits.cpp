#include "StemLimits.h"

namespace quill_ark::stem_limits
{
namespace
{
/** More than the header a WAV writer puts before the samples (format,
    reserve and extension chunks). */
constexpr juce::int64 headerBytes = 1024;
} // namespace

juce::int64 wavBytes (juce::int64 frames, unsigned int channels, int bitsPerSample)
{
    return headerBytes + frames * (juce::int64) channels * (bitsPerSample / 8);
}

juce::String refusal (juce::int64 frames, double sampleRate, unsigned int channels, int bitsPerSample, juce::int64 freeBytes)
{
    if ((double) frames > longestSeconds * sampleRate + (double) decoderPaddingFrames)
        return "This variation is longer than a stem can be";

    const auto bytes = wavBytes (frames, channels, bitsPerSample);

    if (bytes > largestWavBytes)
        return "This variation is too large for a WAV file";

    if (bytes > freeBytes - keptFreeBytes)
        return "There is not enough free disk space to convert this variation";

    return {};
}

} // namespace quill_ark::stem_limits
