/*
 * Serves reads at any place from a decoder that only runs forward, seeking just when a read does
 * not start at the frame due next. Both readSamples and countFrames pull blocks through decode
 * into the shared interleaved buffer and advance position by what arrived. That count must match
 * the decoder's real place, or later reads return the wrong audio without a seek.
 */
#include "DecodingReader.h"

#include <algorithm>

namespace quill_ark
{
namespace
{
void clear (int* const* destSamples, int numDestChannels, int offset, int count)
{
    // A negative count would turn into a huge size in the cast below.
    if (count > 0)
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
                juce::zeromem (destSamples[c] + offset, sizeof (float) * (size_t) count);
}
} // namespace

DecodingReader::DecodingReader (juce::InputStream* stream, const juce::String& nameOfFormat)
    : juce::AudioFormatReader (stream, nameOfFormat)
{
    // Samples are stored as float bits behind the int pointers; this flag tells callers so.
    usesFloatingPointData = true;
}

bool DecodingReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    // Shortens numSamples too: with a length of 1000, 300 samples from 900 become 100.
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                       startSampleInFile, numSamples, lengthInSamples);

    if (numSamples <= 0)
        return true;

    if (startSampleInFile != position)
    {
        if (! seekTo (startSampleInFile))
        {
            // No valid start equals -1, so the next read seeks again.
            position = -1;
            clear (destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
            return false;
        }

        position = startSampleInFile;
    }

    const auto channels = (int) numChannels;
    int done = 0;

    while (done < numSamples)
    {
        // 10000 frames are decoded as 4096, 4096 and 1808.
        const auto want = std::min (numSamples - done, blockFrames);
        interleaved.resize ((size_t) (want * channels));
        const auto got = decode (want);

        if (got <= 0)
            break;

        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
            {
                auto* out = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + done;
                // Surplus destinations repeat the last channel: a mono source fills left and right
                // alike.
                const auto from = std::min (c, channels - 1);

                for (int i = 0; i < got; ++i)
                    out[i] = interleaved[(size_t) (i * channels + from)];
            }

        done += got;
        position += got;
    }

    // The decoder ends before the length: silence, not garbage.
    clear (destSamples, numDestChannels, startOffsetInDestBuffer + done, numSamples - done);
    return true;
}

juce::int64 DecodingReader::countFrames (juce::int64 most)
{
    juce::int64 counted = 0;
    interleaved.resize ((size_t) blockFrames * numChannels);

    while (counted < most)
    {
        // The minimum is at most blockFrames, so the cast to int loses nothing.
        const auto got = decode ((int) std::min<juce::int64> (blockFrames, most - counted));

        if (got <= 0)
            break;

        counted += got;
        position += got;
    }

    return counted;
}

} // namespace quill_ark
