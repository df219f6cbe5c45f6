// Reading a range far into a long MP3 without a Xing header on the message
// thread (the audio routes, range copies), once its length was counted on a
// worker, against reading the same range of a FLAC file.

#include "Benchmark.h"

#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"
#include "support/AudioFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace quill_ark::bench
{
namespace
{
constexpr double rate = 44100.0;
constexpr int pieceSeconds = 60;
constexpr int pieces = 30; // half an hour
constexpr int rangeFrames = 5 * 44100;

/** A minute of tones with bursts of noise, in stereo. */
juce::AudioBuffer<float> piece()
{
    auto buffer = testing::makeSine (2, pieceSeconds * (int) rate, rate);
    juce::Random random (3);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if ((i / 22050) % 3 == 1)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, random.nextFloat() * 1.2f - 0.6f);

    return buffer;
}

/** The minute encoded by lame without a Xing header, `pieces` times over:
    one stream of half an hour that states no length. */
bool writeMp3 (const juce::File& folder, const juce::AudioBuffer<float>& audio, const juce::File& mp3)
{
    const auto wav = folder.getChildFile ("piece.wav");
    const auto encoded = folder.getChildFile ("piece.mp3");
    juce::WavAudioFormat format;

    if (! testing::writeAudioFile (format, wav, audio, rate, 16) || ! testing::encodeMp3 (wav, encoded, { "-V6", "-t" }))
        return false;

    juce::MemoryBlock bytes;
    encoded.loadFileAsData (bytes);
    juce::FileOutputStream out (mp3);

    for (int i = 0; i < pieces && out.openedOk(); ++i)
        out.write (bytes.getData(), bytes.getSize());

    return out.openedOk() && out.getStatus().wasOk();
}

bool writeFlac (const juce::AudioBuffer<float>& audio, const juce::File& flac)
{
    juce::FlacAudioFormat format;
    const auto writer = testing::createFileWriter (format, flac, rate, 2, 16);

    for (int i = 0; i < pieces && writer != nullptr; ++i)
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;

    return writer != nullptr;
}

/** Opens the file as the message thread does (known lengths only) and
    reads the range at `second`, five times; the slowest time, in ms, or -1
    when the file did not open. */
double readRange (juce::AudioFormatManager& formats, const juce::File& file, double second, juce::AudioBuffer<float>& range)
{
    auto opened = true;
    const auto ms = worstMs ([&]
    {
        audio_lengths::KnownLengthsOnly messageThread;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        range.clear();
        opened = opened && reader != nullptr && reader->read (&range, 0, rangeFrames, (juce::int64) (second * rate), true, true);
    }, 5);

    return opened ? ms : -1.0;
}

/** The range at `second` as a reader from the start gives it, read on
    block by block. */
void readOnTo (juce::AudioFormatReader& reader, double second, juce::AudioBuffer<float>& range)
{
    const auto start = (juce::int64) (second * rate);
    juce::AudioBuffer<float> block (2, rangeFrames);

    for (juce::int64 at = 0; at < start; at += rangeFrames)
        reader.read (&block, 0, (int) juce::jmin<juce::int64> (rangeFrames, start - at), at, true, true);

    reader.read (&range, 0, rangeFrames, start, true, true);
}

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs (a.getSample (ch, i) - b.getSample (ch, i)) > 1.0e-6f)
                return false;

    return true;
}
} // namespace

Measurement mp3RangeRead()
{
    return { "mp3_seek", "reading 5 s at 29:29 of a 30-minute MP3 without a Xing header on the message thread, ms", []
    {
        ScratchFolder scratch;
        const auto audio = piece();
        const auto mp3 = scratch.folder.getChildFile ("long.mp3");
        const auto flac = scratch.folder.getChildFile ("long.flac");
        Figure f;
        f.unit = "ms";
        f.baselineName = "the same range of a FLAC file";
        f.goal = "under 50 ms on the message thread";

        if (! writeMp3 (scratch.folder, audio, mp3) || ! writeFlac (audio, flac))
            return Figure::nothing ("could not write the files (the lame encoder, Debian package lame, is needed)");

        juce::AudioFormatManager formats;
        registerAudioFormats (formats);

        // The worker's part: the count, which decodes the whole file once;
        // then what a reader from the start gives at each position.
        const auto countStart = juce::Time::getMillisecondCounterHiRes();
        std::unique_ptr<juce::AudioFormatReader> counted (formats.createReaderFor (mp3));
        const auto countMs = juce::Time::getMillisecondCounterHiRes() - countStart;

        if (counted == nullptr)
            return Figure::nothing ("the MP3 did not open");

        juce::AudioBuffer<float> fromStart (2, rangeFrames), range (2, rangeFrames), flacRange (2, rangeFrames);
        bool same = true;
        juce::String timings;

        for (const auto second : { 885.0, 1769.0 })
        {
            const auto mp3Ms = readRange (formats, mp3, second, range);
            const auto flacMs = readRange (formats, flac, second, flacRange);
            readOnTo (*counted, second, fromStart);
            f.measuredOnlyIf (mp3Ms >= 0.0 && flacMs >= 0.0, "a file did not open or read at " + juce::String (second, 0) + " s");
            f.measuredOnlyIf (fromStart.getMagnitude (0, rangeFrames) > 0.0f,
                              "the MP3 read from its start was silent at " + juce::String (second, 0) + " s");
            same = same && sameAudio (range, fromStart);
            timings << "at " << juce::String (second, 0) << " s: MP3 " << juce::String (mp3Ms, 1) << " ms, FLAC "
                    << juce::String (flacMs, 1) << " ms; ";
            f.value = mp3Ms;
            f.baseline = flacMs;
        }

        f.met = f.value < 50.0 && same;
        f.note = timings + "the count on a worker " + juce::String (juce::roundToInt (countMs)) + " ms; "
                 + (same ? "each range as read from the start" : "A RANGE DIFFERS from the same frames read from the start");
        return f;
    } };
}

} // namespace quill_ark::bench
