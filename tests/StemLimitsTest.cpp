/*
 * Checks in one table which stems are refused for length, WAV size or disk space, with rows on
 * both sides of each limit and an empty text meaning accepted.
 */
#include "services/StemLimits.h"

#include <gtest/gtest.h>

namespace quill_ark
{

TEST (StemLimits, AStemIsRefusedWhenTooLongTooLargeForAWavFileOrWithoutRoomOnTheDisk)
{
    using namespace stem_limits;
    // 2^50 bytes, enough that disk space does not decide the rows using it.
    constexpr juce::int64 plenty = 1LL << 50;
    constexpr auto hourAt44k = (juce::int64) (longestSeconds * 44100.0);
    const auto tooLong = "This variation is longer than a stem can be";
    const auto tooLarge = "This variation is too large for a WAV file";
    const auto noRoom = "There is not enough free disk space to convert this variation";

    struct Row
    {
        const char* name;
        juce::int64 frames;
        double rate;
        unsigned int channels;
        juce::int64 freeBytes;
        juce::String refusal;
    };

    const auto hourBytes = wavBytes (hourAt44k, 2, 24);
    // Samples are 24-bit, so a stereo frame takes 6 bytes, hence the division by 6. The high rates
    // keep the size rows short in time: 4 GiB of stereo at 768 kHz lasts about 15 minutes, so
    // length cannot be what refuses it. Likewise 30 s of 64 channels is 23,040,000 frames of 192
    // bytes, about 4.42 thousand million bytes, just past 4 GiB.
    const Row rows[] = {
        { "an hour", hourAt44k, 44100.0, 2, plenty, {} },
        { "an hour and an MP3 decoder's padding", hourAt44k + 2 * 1152 + 529, 44100.0, 2, plenty, {} },
        { "an hour and the most padding", hourAt44k + decoderPaddingFrames, 44100.0, 2, plenty, {} },
        { "a frame more", hourAt44k + decoderPaddingFrames + 1, 44100.0, 2, plenty, tooLong },
        { "an hour and a second", hourAt44k + 44100, 44100.0, 2, plenty, tooLong },
        { "30 s of 64 channels at 768 kHz", 30 * 768000, 768000.0, 64, plenty, tooLarge },
        { "an hour of 10 channels at 48 kHz", (juce::int64) (longestSeconds * 48000.0), 48000.0, 10, plenty, tooLarge },
        { "just under 4 GiB", (largestWavBytes - 1024) / 6, 768000.0, 2, plenty, {} },
        { "just over 4 GiB", (largestWavBytes - 1024) / 6 + 1, 768000.0, 2, plenty, tooLarge },
        { "the disk keeps its reserve", hourAt44k, 44100.0, 2, hourBytes + keptFreeBytes, {} },
        { "a byte short of it", hourAt44k, 44100.0, 2, hourBytes + keptFreeBytes - 1, noRoom },
        { "a full disk", 44100, 44100.0, 2, 0, noRoom },
    };

    for (const auto& row : rows)
        EXPECT_EQ (refusal (row.frames, row.rate, row.channels, 24, row.freeBytes), row.refusal) << row.name;
}

} // namespace quill_ark
