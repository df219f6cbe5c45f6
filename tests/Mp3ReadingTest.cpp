#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"
#include "support/AudioFixtures.h"
#include "support/LyingAudio.h"
#include "support/ReaderTest.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
constexpr double rate = 44100.0;
constexpr int tenSeconds = 441000;
constexpr int window = 2400;

/** Rounding in the decoder's filter bank differs by a few steps of a float
    with where decoding began; a misread frame is off by tenths of full
    scale. */
constexpr float rounding = 1.0e-6f;

/** Bursts of loud noise between quiet tones, in stereo: the encoder's bit
    reservoir fills in the quiet and is drawn on hard in the noise, so
    frames lean on many frames before them. */
juce::AudioBuffer<float> burstsAndTones (int samples)
{
    auto buffer = testing::makeSine (2, samples, rate);
    juce::Random random (11);

    for (int i = 0; i < samples; ++i)
        if ((i / 22050) % 3 == 1)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);

    return buffer;
}

/** A file stream that counts the bytes read through it. */
struct CountingStream : juce::FileInputStream
{
    using juce::FileInputStream::FileInputStream;

    int read (void* destination, int count) override
    {
        const auto got = juce::FileInputStream::read (destination, count);
        bytesRead += juce::jmax (0, got);
        return got;
    }

    juce::int64 bytesRead = 0;
};

struct AudioFormatsMp3 : testing::ReaderTest
{
    /** Ten seconds of bursts and tones encoded by lame with these options. */
    juce::File encoded (const juce::String& name, const juce::StringArray& options)
    {
        const auto wav = folder / (name + ".wav");
        juce::WavAudioFormat format;
        EXPECT_TRUE (testing::writeAudioFile (format, wav, burstsAndTones (tenSeconds), rate, 16));
        const auto mp3 = folder / (name + ".mp3");
        EXPECT_TRUE (testing::encodeMp3 (wav, mp3, options)) << "the lame encoder (Debian package lame) is needed";
        return mp3;
    }

    /** The whole file, read from its start in one go. */
    juce::AudioBuffer<float> fromTheStart (const juce::File& file)
    {
        const auto reader = open (file);
        juce::AudioBuffer<float> all ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&all, 0, all.getNumSamples(), 0, true, true);
        return all;
    }
};

/** The largest difference between `window` frames read at `position` and
    the same frames of `all`. */
float differenceAt (juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& all, juce::int64 position)
{
    const auto count = (int) juce::jmin<juce::int64> (window, all.getNumSamples() - position);
    juce::AudioBuffer<float> read (all.getNumChannels(), count);
    reader.read (&read, 0, count, position, true, true);
    float largest = 0.0f;

    for (int ch = 0; ch < all.getNumChannels(); ++ch)
        for (int i = 0; i < count; ++i)
            largest = juce::jmax (largest, std::abs (read.getSample (ch, i) - all.getSample (ch, (int) position + i)));

    return largest;
}
} // namespace

TEST_F (AudioFormatsMp3, AReadFromAnyPositionGivesWhatAReadFromTheStartGivesThere)
{
    const juce::File files[] = {
        encoded ("cbr-192", { "-b", "192" }),
        encoded ("cbr-32-at-48k", { "-b", "32", "--resample", "48" }),
        // Frames of 24 bytes holding 3 of data: one reaches back 85 frames.
        encoded ("cbr-8-at-24k", { "-b", "8", "--resample", "24" }),
        encoded ("vbr-with-xing", { "-V6" }),
        encoded ("vbr-without-xing", { "-V6", "-t" }),
        testing::lying_audio::hostileFixture ("vbr-mp3-without-xing-header-20s.mp3"),
    };

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        const auto all = fromTheStart (file);
        const auto length = (juce::int64) all.getNumSamples();
        ASSERT_GT (length, 100000);

        // Each position read by a reader of its own, as a route or a range
        // copy opens one: the start, inside the first frames, MPEG frame
        // boundaries (1152 frames each at 32 kHz and above, 576 below) and
        // the frames beside them, the middle, and near the end.
        const juce::int64 positions[] = { 0, 1, 575, 576, 577, 1151, 1152, 1153, 2304, 11520, 11521, 57600,
                                          length / 2, length / 2 + 333, length - 4000, length - 1152, length - 1 };

        for (const auto position : positions)
        {
            const auto reader = open (file);
            ASSERT_NE (reader, nullptr);
            EXPECT_LE (differenceAt (*reader, all, position), rounding) << "at " << position;
        }

        // Every frame boundary and a point inside each frame, backwards, by
        // one reader: each read seeks.
        const auto reader = open (file);
        float largest = 0.0f;
        juce::int64 worst = -1;

        for (auto position = (length - 1) / 576 * 576; position >= 0; position -= 576)
            for (const auto at : { position, position + 200 })
                if (const auto difference = at < length ? differenceAt (*reader, all, at) : 0.0f; difference > largest)
                {
                    largest = difference;
                    worst = at;
                }

        EXPECT_LE (largest, rounding) << "at " << worst;
    }
}

// A damaged MPEG-2.5 stream at 8 kHz, in stereo: junk between its frames,
// and frames asking for more of the bit reservoir than came before them.
// Read from a position, it once differed from its start by up to 0.80.
struct HostileMp3 : AudioFormatsMp3
{
};

TEST_F (HostileMp3, ADamagedStreamReadFromAnyPositionGivesWhatAReadFromTheStartGivesThere)
{
    const auto file = testing::lying_audio::hostileFixture ("mp3-seek-differs-min.mp3");
    const auto all = fromTheStart (file);
    const auto length = (juce::int64) all.getNumSamples();
    ASSERT_EQ (length, 5760);
    ASSERT_EQ (all.getNumChannels(), 2);

    // Every frame boundary (576 frames each at 8 kHz) and a point inside
    // each frame: each read by a reader of its own, then all of them by one
    // reader, backwards.
    std::vector<juce::int64> positions;
    for (juce::int64 position = 0; position < length; position += 576)
        positions.insert (positions.end(), { position, position + 200 });

    for (const auto position : positions)
    {
        const auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_LE (differenceAt (*reader, all, position), rounding) << "at " << position;
    }

    const auto reader = open (file);
    ASSERT_NE (reader, nullptr);

    for (auto at = positions.rbegin(); at != positions.rend(); ++at)
        EXPECT_LE (differenceAt (*reader, all, *at), rounding) << "at " << *at << ", read after a later position";
}

TEST_F (AudioFormatsMp3, AReaderOfACountedFileSeeksWithoutReadingFromTheStart)
{
    // A copy: counts are kept per file, and no other test counted this one.
    const auto file = folder / "counted.mp3";
    ASSERT_TRUE (testing::lying_audio::hostileFixture ("vbr-mp3-without-xing-header-20s.mp3").copyFileTo (file));
    const auto all = fromTheStart (file); // counts it, as a worker does first
    const auto position = (juce::int64) all.getNumSamples() * 9 / 10;

    // The message thread's kind of open, as the audio routes make it.
    audio_lengths::KnownLengthsOnly knownOnly;
    auto* stream = new CountingStream (file);
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.findFormatForFileExtension (".mp3")->createReaderFor (stream, true));
    ASSERT_NE (reader, nullptr);
    EXPECT_FALSE (knownOnly.refusedACount());

    const auto beforeReading = stream->bytesRead;
    EXPECT_LE (differenceAt (*reader, all, position), rounding);
    EXPECT_LT (stream->bytesRead - beforeReading, file.getSize() / 8)
        << "reading near the end read " << stream->bytesRead - beforeReading << " of " << file.getSize() << " bytes";
}

} // namespace quill_ark
