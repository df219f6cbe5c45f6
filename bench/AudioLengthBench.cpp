// Counting a file's length: what the first open of a long compressed file
// costs on a worker, and what every later open costs the message thread.

#include "Benchmark.h"

#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace quill_ark::bench
{
namespace
{
constexpr double rate = 44100.0;
constexpr double minutes = 30.0;

/** A tone of that length as FLAC written to a pipe leaves it: no length in
    its header (its STREAMINFO's sample count is 0), so it must be counted. */
juce::File writeFlacWithoutLength (const juce::File& file)
{
    file.deleteFile();
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
        constexpr int block = 65536;
        juce::AudioBuffer<float> tone (1, block);
        juce::int64 written = 0;
        const auto total = (juce::int64) (minutes * 60.0 * rate);

        while (written < total)
        {
            const auto count = (int) juce::jmin<juce::int64> (block, total - written);

            for (int i = 0; i < count; ++i)
                tone.setSample (0, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) (written + i) / rate));

            writer->writeFromAudioSampleBuffer (tone, 0, count);
            written += count;
        }
    }

    // The sample count: the low 36 bits of STREAMINFO's bytes 13 to 17.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    bytes[8 + 13] = (char) ((juce::uint8) bytes[8 + 13] & 0xf0);

    for (int i = 14; i < 18; ++i)
        bytes[8 + (size_t) i] = 0;

    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

Measurement knownLengthOpen()
{
    return { "length_open", "opening a 30-minute FLAC without a length on the message thread once counted, ms", []
    {
        const auto file = juce::File::createTempFile (".flac");
        writeFlacWithoutLength (file);
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);

        // Baseline: the first open, on a worker, counts by decoding.
        juce::int64 counted = -1;
        const auto counting = worstMs ([&]
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            counted = reader != nullptr ? reader->lengthInSamples : -1;
        }, 1);

        juce::int64 known = -1;
        const auto opening = worstMs ([&]
        {
            audio_lengths::KnownLengthsOnly messageThread;
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            known = reader != nullptr ? reader->lengthInSamples : -1;
        }, 5);

        file.deleteFile();

        Figure f;
        f.unit = "ms";
        f.value = opening;
        f.baseline = counting;
        f.baselineName = "the first open, counting, on a worker";
        f.goal = "under 50 ms on the message thread";
        const auto expected = (juce::int64) (minutes * 60.0 * rate);
        f.met = opening < 50.0 && known == expected && counted == expected;
        f.note = "counted " + juce::String (counted) + " frames, known " + juce::String (known) + " of "
                 + juce::String (expected);

        if (known <= 0 || counted <= 0)
            f.nothingMeasured = "the file was not opened, or opened without its length";

        return f;
    } };
}

} // namespace quill_ark::bench
