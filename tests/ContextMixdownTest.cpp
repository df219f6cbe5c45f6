/*
 * Checks that context clips are mixed into one buffer and written to a file with a predictable
 * name. Each test writes small 24-bit WAV files of known values, passes them to context_mixdown
 * and compares single samples. Tests that call mix look at the buffer in memory, while those that
 * call make read the written file back. Times are in seconds, and the first clip in the list fixes
 * both the origin that the others are placed from and, where it can be read, the sample rate. The
 * last two tests cover file names and what may be overwritten.
 */
#include "workspace/ContextMixdown.h"

#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>

using namespace quill_ark;
using quill_ark::testing::TemporaryFolder;

namespace
{
/** Sample i of channel c holds value (c, i): distinct everywhere, exact in 24 bits. */
using Value = std::function<float (int channel, int index)>;

// Writes value (c, i) for each sample as a WAV file and returns its path, which needs the folder
// to outlive its use.
juce::File writeClip (const TemporaryFolder& folder, const juce::String& name, int channels, int samples,
                      double rate, const Value& value)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, value (c, i));

    juce::WavAudioFormat wav;
    const auto file = folder / (name + ".wav");
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a file.
    EXPECT_TRUE (quill_ark::testing::writeAudioFile (wav, file, buffer, rate, 24));
    return file;
}

/** A value in 1/1024 steps, exact after a 24-bit round trip. */
float step (int k) { return (float) ((k % 512) - 256) / 1024.0f; }

struct ReadBack
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    unsigned int bits = 0;
};

// An unreadable file gives the default result with no channels and no samples, so the callers'
// size checks fail rather than the read crashing.
ReadBack readBack (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The flag makes the format delete the stream when no reader can be made; otherwise the reader
    // owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    ReadBack result;

    if (reader == nullptr)
        return result;

    result.rate = reader->sampleRate;
    result.bits = reader->bitsPerSample;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

// The id matters only to tests that look for a clip in the log, so the others leave it at 1.
GenerationRequest::ContextClip clipOf (const juce::File& file, double startTime, int id = 1)
{
    return { id, file, 0.0, startTime };
}

class ContextMixdownTest : public ::testing::Test
{
protected:
    TemporaryFolder folder;
    juce::AudioFormatManager formats;

    // Without registered formats the manager could open no clip at all, and each mix would come
    // out empty-handed.
    void SetUp() override { formats.registerBasicFormats(); }

    // The id ends up in the file name, so tests that write more than one target pass their own.
    GenerationRequest request (juce::Array<GenerationRequest::ContextClip> clips, double duration,
                               const juce::String& id = "req-1")
    {
        GenerationRequest r;
        r.requestId = id;
        r.context = std::move (clips);
        r.contextDuration = duration;
        return r;
    }
};
} // namespace

TEST_F (ContextMixdownTest, MonoClipOverTenSecondsHoldsItsSamplesThenSilence)
{
    const auto clip = writeClip (folder, "a", 1, 48000 * 4, 48000.0, [] (int, int i) { return step (i); });
    const auto written = context_mixdown::make (request ({ clipOf (clip, 2.5) }, 10.0, "req-1"), folder.get(), formats);

    ASSERT_TRUE (written.has_value());
    EXPECT_EQ (written->file, folder / "context-mixdown-req-1.wav");
    // The clip starts at 2.5 s, but the mix begins at the clip: its first sample lands at index 0
    // and the 2.5 s are returned as the origin.
    EXPECT_DOUBLE_EQ (written->origin, 2.5);

    const auto mix = readBack (written->file);
    ASSERT_EQ (mix.samples.getNumChannels(), 1);
    // 10 s at 48,000 samples a second, though the clip fills only the first 192,000.
    EXPECT_EQ (mix.samples.getNumSamples(), 480000);
    EXPECT_EQ (mix.rate, 48000.0);
    EXPECT_EQ (mix.bits, 24u);

    for (int i : { 0, 1, 1000, 48000 * 4 - 1 })
        EXPECT_FLOAT_EQ (mix.samples.getSample (0, i), step (i)) << i;

    // The remaining 288,000 samples must be exactly zero, as a range from 0 to 0 has no room for
    // noise or stale memory.
    EXPECT_EQ (mix.samples.findMinMax (0, 48000 * 4, 480000 - 48000 * 4), juce::Range<float> (0.0f, 0.0f));
}

TEST_F (ContextMixdownTest, StereoAndMonoMakeAStereoMixWithTheMonoClipInBothChannelsSummedAtGainOne)
{
    // The right channel is half the left, so swapped or averaged channels would show. Values of
    // step stay within a quarter of full scale, so the sum of two clips can't reach the limit.
    const auto stereo = writeClip (folder, "stereo", 2, 4800, 48000.0, [] (int c, int i) { return step (i) * (c == 0 ? 1.0f : 0.5f); });
    const auto mono = writeClip (folder, "mono", 1, 4800, 48000.0, [] (int, int i) { return step (i + 7); });

    // The mono clip starts 0.05 s (2,400 samples) after the stereo one.
    const auto made = context_mixdown::mix ({ clipOf (stereo, 1.0), clipOf (mono, 1.05) }, 0.2, formats);

    ASSERT_TRUE (made.has_value());
    ASSERT_EQ (made->samples.getNumChannels(), 2);
    ASSERT_EQ (made->samples.getNumSamples(), 9600);

    // Picks the samples on both sides of each edge: the mono clip enters at 2400, the stereo clip
    // ends at 4800 and the mono clip ends at 7200. The mix itself runs to 9600, 0.2 s.
    for (int i : { 0, 2399, 2400, 4799, 4800, 7199, 7200 })
    {
        const float monoPart = i >= 2400 && i < 7200 ? step (i - 2400 + 7) : 0.0f;
        const float stereoPart = i < 4800 ? step (i) : 0.0f;
        // At 2400 the left channel holds 96/1024 from the stereo clip plus -249/1024 from the mono
        // one, which is -153/1024. Scaling by the number of clips would halve it.
        EXPECT_FLOAT_EQ (made->samples.getSample (0, i), stereoPart + monoPart) << i;
        EXPECT_FLOAT_EQ (made->samples.getSample (1, i), 0.5f * stereoPart + monoPart) << i;
    }
}

TEST_F (ContextMixdownTest, AClipAtAnotherRateIsPlacedByNearestSampleAndTakesItsLengthInTheMix)
{
    // The first clip sets the mix rate; the second is at 44.1 kHz, 0.01 s in.
    const auto first = writeClip (folder, "first", 1, 10, 48000.0, [] (int, int) { return 0.0f; });
    const auto other = writeClip (folder, "other", 1, 4410, 44100.0, [] (int, int i) { return step (i); });

    // The first clip is silent, so it sets the rate to 48 kHz without changing any sample checked
    // below.
    const auto made = context_mixdown::mix ({ clipOf (first, 0.0), clipOf (other, 0.01) }, 1.0, formats);

    ASSERT_TRUE (made.has_value());
    const int offset = 480;
    const int lengthInMix = 4800; // round (4410 / 44100 * 48000)

    for (int l = offset; l < offset + lengthInMix; ++l)
    {
        // Expects the source sample at or before each position, with no interpolation. Position 1
        // maps to 0.91875 and takes sample 0, position 2 maps to 1.8375 and takes sample 1, and
        // the last, 4799, maps to about 4409.08 and takes 4409, the clip's final sample.
        const auto source = (int) std::floor ((l - offset) * (44100.0 / 48000.0));
        ASSERT_FLOAT_EQ (made->samples.getSample (0, l), step (source)) << l;
    }

    // The second clip ends at 5280; from there to the end of the second, at 48,000, nothing may be
    // left over.
    EXPECT_EQ (made->samples.findMinMax (0, offset + lengthInMix, 48000 - offset - lengthInMix), juce::Range<float> (0.0f, 0.0f));
}

TEST_F (ContextMixdownTest, ClipsAreCutAtTheMixEndAndOnesStartingAfterItAddNothing)
{
    const auto longClip = writeClip (folder, "long", 1, 2000, 48000.0, [] (int, int) { return 0.25f; });
    // Starts at 0.01 s, which is sample 480 and so the first index past the end of a 480-sample
    // mix.
    const auto late = writeClip (folder, "late", 1, 100, 48000.0, [] (int, int) { return 0.5f; });

    const auto made = context_mixdown::mix ({ clipOf (longClip, 0.0), clipOf (late, 0.01) }, 0.01, formats);

    ASSERT_TRUE (made.has_value());
    EXPECT_EQ (made->samples.getNumSamples(), 480);
    // A uniform 0.25 shows both rules at once: the long clip fills the mix to its last sample, and
    // the late one added nothing to it.
    EXPECT_EQ (made->samples.findMinMax (0, 0, 480), juce::Range<float> (0.25f, 0.25f));
}

TEST_F (ContextMixdownTest, AMixOfAnHourIsMadeAndALongerOneRefused)
{
    // At 1000 samples a second (the lowest rate read) an hour is small
    // enough to make here.
    const auto clip = writeClip (folder, "slow", 1, 1000, 1000.0, [] (int, int) { return 0.5f; });
    struct Case { double seconds; int samples; };  // -1: refused
    // Exactly one hour is still allowed, and 0.01 s more is not. The last case would need 1.0e15
    // samples, more than an int can count, so it must be refused before its length is converted to
    // one.
    const Case cases[] = { { 3600.0, 3600000 }, { 3600.01, -1 }, { 1.0e12, -1 } };

    for (const auto& c : cases)
    {
        // A new capture for each case, so a warning from one refusal can't satisfy the check of
        // the next.
        const quill_ark::testing::LogCapture log (quill_ark::log::warn);
        const auto made = context_mixdown::mix ({ clipOf (clip, 0.0) }, c.seconds, formats);

        if (c.samples < 0)
        {
            EXPECT_FALSE (made.has_value()) << c.seconds;
            EXPECT_TRUE (log.contains ("is longer than 3600 s")) << c.seconds;
        }
        else
        {
            ASSERT_TRUE (made.has_value()) << c.seconds;
            EXPECT_EQ (made->samples.getNumSamples(), c.samples);
            EXPECT_DOUBLE_EQ (made->sampleRate, 1000.0);
        }
    }
}

TEST_F (ContextMixdownTest, ATinyDurationStillGivesOneSample)
{
    const auto clip = writeClip (folder, "a", 1, 10, 48000.0, [] (int, int) { return 0.125f; });
    // One microsecond is 0.048 of a sample at 48 kHz and would round to none; the mix is still
    // given one sample, taken from the start of the clip.
    const auto written = context_mixdown::make (request ({ clipOf (clip, 0.0) }, 1.0e-6), folder.get(), formats);

    ASSERT_TRUE (written.has_value());
    const auto mix = readBack (written->file);
    EXPECT_EQ (mix.samples.getNumSamples(), 1);
    EXPECT_FLOAT_EQ (mix.samples.getSample (0, 0), 0.125f);
}

TEST_F (ContextMixdownTest, UnreadableClipsAreLeftOutWithALogLineAndWithoutAnyReadableOneThereIsNoMix)
{
    const auto good = writeClip (folder, "good", 1, 48, 48000.0, [] (int, int) { return 0.5f; });
    const auto text = folder / "notes.wav";
    // Has the extension of a sound file but no sound in it, so the failure comes from the content
    // and not from the name.
    text.replaceWithText ("not audio");
    const auto fifo = folder / "pipe.wav";
    // Opening a named pipe for reading blocks until something opens it for writing, and nothing
    // here does. A mix that tried would hang the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    quill_ark::testing::LogCapture log;

    // The unreadable first clip still sets the origin; the pipe is never opened.
    const auto made = context_mixdown::mix ({ clipOf (text, 0.0, 7), clipOf (fifo, 0.0, 8), clipOf (good, 0.001, 9) }, 0.01, formats);
    ASSERT_TRUE (made.has_value());
    // The good clip starts 0.001 s after the unreadable first one, which is 48 samples, so 47 is
    // silent and 48 is not. Had the origin moved to the first readable clip, the sound would begin
    // at index 0.
    EXPECT_FLOAT_EQ (made->samples.getSample (0, 47), 0.0f);
    EXPECT_FLOAT_EQ (made->samples.getSample (0, 48), 0.5f);
    EXPECT_TRUE (log.contains ("leaves out clip 7"));
    EXPECT_TRUE (log.contains ("leaves out clip 8"));

    // One file that isn't audio and one that doesn't exist: with nothing readable, make returns no
    // value.
    EXPECT_FALSE (context_mixdown::make (request ({ clipOf (text, 0.0), clipOf (folder / "gone.wav", 0.0) }, 1.0), folder.get(), formats).has_value());
    // A duration of zero is refused, unlike the tiny one above that is raised to one sample. The
    // next two lines cover an empty clip list and a length far over the hour.
    EXPECT_FALSE (context_mixdown::mix ({ clipOf (good, 0.0) }, 0.0, formats).has_value());
    EXPECT_FALSE (context_mixdown::mix ({}, 1.0, formats).has_value());
    EXPECT_FALSE (context_mixdown::mix ({ clipOf (good, 0.0) }, 1.0e9, formats).has_value());
}

TEST_F (ContextMixdownTest, RequestIdsThatCouldEscapeTheFolderAreReplacedByAHash)
{
    const auto hashed = [] (const juce::String& id)
    {
        // Rebuilds the expected name from the id's 64-bit hash in hexadecimal, which contains no
        // separator.
        return "context-mixdown-" + juce::String::toHexString ((juce::int64) id.hashCode64()) + ".wav";
    };

    struct Case { juce::String id; juce::String name; };
    // Ids of up to 64 characters without separators or control characters are kept, so 64 letters
    // stay and 65 are hashed. Two dots alone are kept as well: between the prefix and the
    // extension they are part of an ordinary name and no longer mean the parent folder.
    const Case cases[] = {
        { "req-1700000000000-abcdef", "context-mixdown-req-1700000000000-abcdef.wav" },
        { "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f", "context-mixdown-3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f.wav" },
        { "..", "context-mixdown-...wav" },
        { juce::String::repeatedString ("a", 64), "context-mixdown-" + juce::String::repeatedString ("a", 64) + ".wav" },
        { juce::String::repeatedString ("a", 65), hashed (juce::String::repeatedString ("a", 65)) },
        { "../../outside", hashed ("../../outside") },
        { "a/b", hashed ("a/b") },
        { "line\nbreak", hashed ("line\nbreak") },
        { "", hashed ("") },
    };

    for (const auto& c : cases)
    {
        const auto file = context_mixdown::fileFor (folder.get(), c.id);
        EXPECT_EQ (file.getFileName(), c.name) << c.id;
        EXPECT_EQ (file.getParentDirectory(), folder.get()) << c.id;
    }

    // The written file of an escaping id stays inside the folder.
    const auto inner = folder / "export";
    ASSERT_TRUE (inner.createDirectory());
    const auto clip = writeClip (folder, "a", 1, 48, 48000.0, [] (int, int) { return 0.5f; });
    // Uses a folder inside the temporary one, so a file that climbed a level would land where the
    // test can look for it.
    const auto written = context_mixdown::make (request ({ clipOf (clip, 0.0) }, 0.001, "../escaped"), inner, formats);

    ASSERT_TRUE (written.has_value());
    EXPECT_EQ (written->file.getParentDirectory(), inner);
    EXPECT_FALSE ((folder / "escaped.wav").exists());
    EXPECT_FALSE ((folder / "context-mixdown-..").exists());
}

TEST_F (ContextMixdownTest, WritingReplacesAFileButNeverAFolderOrACaseTwin)
{
    const auto clip = writeClip (folder, "a", 1, 48, 48000.0, [] (int, int) { return 0.5f; });
    const auto target = folder / "context-mixdown-req-1.wav";
    // Differs from the target only in letter case. Where the file system tells the two apart, this
    // is another file, and replacing the target must not remove it.
    const auto twin = folder / "context-mixdown-REQ-1.wav";
    target.replaceWithText ("old");
    twin.replaceWithText ("the user's");

    ASSERT_TRUE (context_mixdown::make (request ({ clipOf (clip, 0.0) }, 0.001), folder.get(), formats).has_value());
    // 0.001 s at 48 kHz is 48 samples, so the old text is gone and a complete WAV file stands in
    // its place.
    EXPECT_EQ (readBack (target).samples.getNumSamples(), 48);
    EXPECT_EQ (twin.loadFileAsString(), "the user's");

    const auto folderTarget = folder / "context-mixdown-req-2.wav";
    ASSERT_TRUE (folderTarget.createDirectory());
    // With something inside, the folder shows whether make emptied or replaced it before reporting
    // failure.
    folderTarget.getChildFile ("inside").replaceWithText ("kept");

    EXPECT_FALSE (context_mixdown::make (request ({ clipOf (clip, 0.0) }, 0.001, "req-2"), folder.get(), formats).has_value());
    EXPECT_EQ (folderTarget.getChildFile ("inside").loadFileAsString(), "kept");
}
