#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::stem_limits
{

/** The longest stem a conversion to WAV writes, in seconds. */
constexpr double longestSeconds = 60.0 * 60.0;

/** What a decoder may add to a stem's length beyond what was encoded: an
    MP3 without gapless information decodes with its encoder's delay and
    its last frame's padding, under four MPEG frames. */
constexpr juce::int64 decoderPaddingFrames = 4 * 1152;

/** The largest WAV file a stem becomes: a WAV file's sizes are 32-bit
    fields, and a longer one is a format (RF64) hosts may not read. */
constexpr juce::int64 largestWavBytes = 0xffffffffLL;

/** Room a conversion leaves free on the disk: the host records and saves
    its project there too. */
constexpr juce::int64 keptFreeBytes = 64LL * 1024 * 1024;

/** The bytes a WAV file of that many frames, channels and bits takes, its
    header included. Pure. */
juce::int64 wavBytes (juce::int64 frames, unsigned int channels, int bitsPerSample);

/** Why a stem of that many frames at that rate and channel count may not
    become a WAV file of that many bits on a disk with `freeBytes` free: a
    message for the user, or empty when it may. Pure. */
juce::String refusal (juce::int64 frames, double sampleRate, unsigned int channels, int bitsPerSample, juce::int64 freeBytes);

} // namespace quill_ark::stem_limits
