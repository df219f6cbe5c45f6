#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quill_ark::testing
{

/** A FLAC stream of digital silence, written frame by frame in a few
    bytes each (every channel one constant), so a file of hours at a high
    rate and many channels takes a test milliseconds to make and less than
    a megabyte. `paddingBytes` of a padding block follow the stream's
    information, as an encoder may leave room for tags. 16-bit, up to 8
    channels. */
class SilentFlac
{
public:
    static juce::MemoryBlock make (juce::int64 frames, int sampleRate, int channels, int paddingBytes)
    {
        SilentFlac flac;
        flac.bytes.insert (flac.bytes.end(), { 'f', 'L', 'a', 'C' });

        // STREAMINFO: block sizes, unknown frame sizes, rate, channels, bits,
        // total frames, no checksum of the samples.
        flac.metadataHeader (false, 0, 34);
        flac.bits (blockFrames, 16);
        flac.bits (blockFrames, 16);
        flac.bits (0, 24);
        flac.bits (0, 24);
        flac.bits ((juce::uint64) sampleRate, 20);
        flac.bits ((juce::uint64) channels - 1, 3);
        flac.bits (16 - 1, 5);
        flac.bits ((juce::uint64) frames, 36);

        for (int i = 0; i < 16; ++i)
            flac.bits (0, 8);

        flac.metadataHeader (true, 1, paddingBytes);
        flac.bytes.insert (flac.bytes.end(), (size_t) paddingBytes, 0);

        juce::int64 done = 0;

        for (juce::uint64 number = 0; done < frames; ++number)
        {
            const auto count = (int) juce::jmin<juce::int64> (blockFrames, frames - done);
            flac.frame (number, count, channels);
            done += count;
        }

        return { flac.bytes.data(), flac.bytes.size() };
    }

private:
    static constexpr int blockFrames = 65535;

    std::vector<juce::uint8> bytes;
    juce::uint64 pending = 0;
    int pendingBits = 0;

    /** Appends `count` bits of the value, most significant first; every
        field here ends on a byte. */
    void bits (juce::uint64 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
        {
            pending = (pending << 1) | ((value >> i) & 1);

            if (++pendingBits == 8)
            {
                bytes.push_back ((juce::uint8) pending);
                pending = 0;
                pendingBits = 0;
            }
        }
    }

    void metadataHeader (bool last, int type, int length)
    {
        bits (last ? 1 : 0, 1);
        bits ((juce::uint64) type, 7);
        bits ((juce::uint64) length, 24);
    }

    void frame (juce::uint64 number, int count, int channels)
    {
        const auto start = bytes.size();
        bits (0x3ffe, 14); // sync
        bits (0, 2);       // reserved, fixed block size
        bits (7, 4);       // block size: 16 bits at the header's end
        bits (0, 4);       // rate: the stream's
        bits ((juce::uint64) channels - 1, 4);
        bits (0, 4);       // sample size: the stream's; reserved
        utf8 (number);
        bits ((juce::uint64) count - 1, 16);
        bits (crc8 (start), 8);

        for (int c = 0; c < channels; ++c)
            bits (0, 8 + 16); // a constant subframe holding 0

        bits (crc16 (start), 16);
    }

    /** A frame number as FLAC codes it (as UTF-8 codes a character). */
    void utf8 (juce::uint64 value)
    {
        if (value < 0x80)
            return bits (value, 8);

        int tail = 1;

        while (tail < 6 && value >= (1ULL << (5 * tail + 6)))
            ++tail;

        const auto lead = (juce::uint64) ((0xff00 >> (tail + 1)) & 0xff);
        bits (lead | (value >> (6 * tail)), 8);

        for (int i = tail - 1; i >= 0; --i)
            bits (0x80 | ((value >> (6 * i)) & 0x3f), 8);
    }

    juce::uint64 crc8 (size_t from) const
    {
        juce::uint8 crc = 0;

        for (auto i = from; i < bytes.size(); ++i)
        {
            crc ^= bytes[i];

            for (int b = 0; b < 8; ++b)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }

        return crc;
    }

    juce::uint64 crc16 (size_t from) const
    {
        juce::uint16 crc = 0;

        for (auto i = from; i < bytes.size(); ++i)
        {
            crc ^= (juce::uint16) (bytes[i] << 8);

            for (int b = 0; b < 8; ++b)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }

        return crc;
    }
};

} // namespace quill_ark::testing
