#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"
#include "foundation/CancelToken.h"
#include "foundation/FileStamp.h"
#include "foundation/StoppableReading.h"
#include "support/AudioFixtures.h"
#include "support/LyingAudio.h"
#include "support/ReaderTest.h"
#include "support/RewriteKeepingTimes.h"

#include <gtest/gtest.h>


namespace quill_ark
{
namespace
{
constexpr double rate = 22050.0;
constexpr int twentySeconds = 441000;
constexpr int mp3FrameSamples = 1152;

/** Two seconds of loud noise, then a quiet tone: lame's first frames take
    its highest bit rates and the rest its lowest, so a length guessed from
    the first frame falls far short of the end. */
juce::AudioBuffer<float> noiseThenTone (int samples)
{
    auto buffer = testing::makeSine (1, samples, rate);
    juce::Random random (7);

    for (int i = 0; i < (int) (2 * rate); ++i)
        buffer.setSample (0, i, random.nextFloat() * 1.6f - 0.8f);

    return buffer;
}

/** The loudness of the reader's last `frames` frames (root mean square). */
float endLoudness (juce::AudioFormatReader& reader, int frames)
{
    juce::AudioBuffer<float> end ((int) reader.numChannels, frames);
    reader.read (&end, 0, frames, reader.lengthInSamples - frames, true, true);
    return end.getRMSLevel (0, 0, frames);
}

struct HostileAudioLength : testing::ReaderTest
{
    /** A variable-rate MP3 of twenty seconds, written without a Xing/Info
        header (lame -V6 -t). */
    juce::File vbrMp3WithoutHeader (const juce::String& name)
    {
        const auto wav = folder / (name + ".wav");
        juce::WavAudioFormat format;
        EXPECT_TRUE (testing::writeAudioFile (format, wav, noiseThenTone (twentySeconds), rate, 16));
        const auto mp3 = folder / (name + ".mp3");
        EXPECT_TRUE (testing::encodeMp3 (wav, mp3, { "-V6", "-t" })) << "the lame encoder (Debian package lame) is needed";
        return mp3;
    }

    /** A FLAC stream as a recorder writing to a pipe leaves it: no length in
        its header, so the length can only be counted. */
    juce::File flacWithoutLength (const juce::String& name, int samples)
    {
        const auto file = folder / (name + ".flac");
        juce::FlacAudioFormat format;
        EXPECT_TRUE (testing::writeAudioFile (format, file, testing::makeSine (1, samples, rate), rate, 16));
        auto block = testing::lying_audio::bytesOf (file);
        testing::lying_audio::declareFlacFrames (block, 0);
        return testing::lying_audio::written (file, block);
    }
};
} // namespace

TEST_F (HostileAudioLength, AnMp3WithoutALengthHeaderIsReadToTheDecodersEnd)
{
    struct Row
    {
        juce::File file;
        juce::int64 least, most;
    };

    // lame pads a stream to whole frames and, without its header, cannot say
    // by how much: up to two frames more than went in.
    const Row rows[] = {
        { testing::lying_audio::hostileFixture ("vbr-mp3-without-xing-header-20s.mp3"), twentySeconds,
          twentySeconds + 2 * mp3FrameSamples },
        { vbrMp3WithoutHeader ("noise-then-tone"), twentySeconds, twentySeconds + 2 * mp3FrameSamples },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file.getFileName().toStdString());
        const auto reader = open (row.file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_GE (reader->lengthInSamples, row.least);
        EXPECT_LE (reader->lengthInSamples, row.most);
    }

    // The tone at the end is read, not silence in place of it.
    const auto reader = open (rows[1].file);
    ASSERT_NE (reader, nullptr);
    EXPECT_GT (endLoudness (*reader, (int) rate), 0.2f);
}

TEST_F (HostileAudioLength, AnOggIsAsLongAsWhatDecodesNotWhatItsLastPageClaims)
{
    const auto reader = open (testing::lying_audio::hostileFixture ("ogg-last-page-claims-1024-frames-a-byte.ogg"));

    ASSERT_NE (reader, nullptr);
    EXPECT_GE (reader->lengthInSamples, (juce::int64) (4.9 * rate));
    EXPECT_LE (reader->lengthInSamples, (juce::int64) (5.1 * rate));
}

TEST_F (HostileAudioLength, ALengthIsCountedOnceAndThenKnownWithoutDecoding)
{
    // Counts are kept per file for the whole process: a copy of the fixture
    // is a file no other test counted.
    const auto ogg = folder / "claims.ogg";
    ASSERT_TRUE (testing::lying_audio::hostileFixture ("ogg-last-page-claims-1024-frames-a-byte.ogg").copyFileTo (ogg));
    const juce::File files[] = { flacWithoutLength ("pipe", 30000), vbrMp3WithoutHeader ("counted-once"), ogg };

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());

        // The message thread's kind of open: no length known, no reader.
        {
            audio_lengths::KnownLengthsOnly knownOnly;
            EXPECT_EQ (open (file), nullptr);
            EXPECT_TRUE (knownOnly.refusedACount());
        }

        const auto counted = open (file);
        ASSERT_NE (counted, nullptr);
        EXPECT_EQ (audio_lengths::known (file), counted->lengthInSamples);

        audio_lengths::KnownLengthsOnly knownOnly;
        const auto again = open (file);
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->lengthInSamples, counted->lengthInSamples);
        EXPECT_FALSE (knownOnly.refusedACount());
    }

    // A file rewritten since its count is counted again.
    const auto rewritten = flacWithoutLength ("pipe", 20000);
    EXPECT_EQ (audio_lengths::known (rewritten), std::nullopt);
    const auto reader = open (rewritten);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 20000);
}

TEST_F (HostileAudioLength, AFileRewrittenAtTheSameSizeAndTimeIsCountedAgain)
{
    const auto fixture = testing::lying_audio::hostileFixture ("vbr-mp3-without-xing-header-20s.mp3");
    const auto whole = testing::lying_audio::bytesOf (fixture);
    // Its first half, then zeros to the same size: half the frames.
    auto halved = whole;
    juce::zeromem (static_cast<char*> (halved.getData()) + whole.getSize() / 2, whole.getSize() - whole.getSize() / 2);

    struct Row
    {
        const char* name;
        bool inPlace; ///< the same inode; else a new file renamed over it
    };

    for (const auto row : { Row { "in-place", true }, Row { "renamed-over", false } })
    {
        SCOPED_TRACE (row.name);
        const auto file = folder / (juce::String (row.name) + ".mp3");
        ASSERT_TRUE (file.replaceWithData (whole.getData(), whole.getSize()));
        const auto counted = open (file);
        ASSERT_NE (counted, nullptr);
        ASSERT_GT (counted->lengthInSamples, twentySeconds);
        const auto before = file_stamp::of (file);

        // Rewritten as a copy that keeps times leaves it: the same size and
        // modification time.
        ASSERT_TRUE (testing::rewriteKeepingTimes (file, halved, row.inPlace ? testing::Rewrite::inPlace : testing::Rewrite::byRename));
        const auto after = file_stamp::of (file);
        ASSERT_EQ (after.size, before.size);
        EXPECT_EQ (after.inode == before.inode, row.inPlace);

        EXPECT_EQ (audio_lengths::known (file), std::nullopt);
        const auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_LT (reader->lengthInSamples, twentySeconds * 6 / 10);
        EXPECT_GT (reader->lengthInSamples, twentySeconds * 4 / 10);
    }
}

TEST_F (HostileAudioLength, ACountCutShortByAStopIsNeitherUsedNorRemembered)
{
    const auto file = flacWithoutLength ("stopped", 30000);

    {
        api::CancelToken token;
        api::ScopedCancelToken stopping (token);
        juce::FileInputStream stream (file);
        const auto counted = audio_lengths::countedLength (stream, [&token]
        {
            token.cancel(); // the editor closes while the file is counted
            return audio_lengths::Count { 1000, nullptr };
        });
        EXPECT_EQ (counted.frames, -1);
    }

    EXPECT_EQ (audio_lengths::known (file), std::nullopt);
    const auto reader = openStoppableReader (formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 30000);
}

} // namespace quill_ark
