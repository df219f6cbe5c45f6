#include "plugin/CaptureEngine.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quill_ark
{
namespace
{
using testing::TemporaryFolder;

// 48 kHz at 120 bpm: 24,000 frames per quarter note, so a 480-frame block
// spans 0.02 quarter notes and the loop 4..5 holds exactly 24,000 frames
// (half the writer's one-second queue, as the test feeds faster than real
// time).
constexpr double rate = 48000.0;
constexpr int blockFrames = 480;
constexpr double blockQuarters = 0.02;

struct Block
{
    double ppq;
    bool playing = true;
};

std::vector<Block> rolling (double from, int count)
{
    std::vector<Block> blocks;

    for (int k = 0; k < count; ++k)
        blocks.push_back ({ from + k * blockQuarters });

    return blocks;
}

std::vector<Block> operator+ (std::vector<Block> a, const std::vector<Block>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Feeds the blocks, each marked as the processor marks it when it plays on
    from the block before; sample i of block k holds (k * 480 + i) / 1e6. */
void feed (CaptureEngine& engine, const std::vector<Block>& blocks, BlockContinuity& continuity)
{
    juce::AudioBuffer<float> audio (2, blockFrames);

    for (size_t k = 0; k < blocks.size(); ++k)
    {
        for (int i = 0; i < blockFrames; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, (float) ((double) (k * blockFrames + (size_t) i) / 1.0e6));

        TransportSnapshot::Values t;
        t.bpm = 120.0;
        t.ppqPosition = blocks[k].ppq;
        t.isPlaying = blocks[k].playing;
        t.hasPlayHead = true;
        continuity.mark (t, blockFrames, rate);
        engine.process (audio.getArrayOfReadPointers(), 2, blockFrames, 0.5f, t);
    }
}

void feed (CaptureEngine& engine, const std::vector<Block>& blocks)
{
    BlockContinuity continuity;
    feed (engine, blocks, continuity);
}

/** A rolling transport at `ppq`. */
TransportSnapshot::Values rollingAt (double ppq, double bpm = 120.0)
{
    TransportSnapshot::Values t;
    t.bpm = bpm;
    t.ppqPosition = ppq;
    t.isPlaying = true;
    t.hasPlayHead = true;
    return t;
}

/** One block of silence, claimed to peak at `peak`. */
void processSilence (CaptureEngine& engine, int channels, int frames, float peak, const TransportSnapshot::Values& t)
{
    juce::AudioBuffer<float> audio (channels, frames);
    audio.clear();
    engine.process (audio.getArrayOfReadPointers(), channels, frames, peak, t);
}

/** Waits, ten seconds at most, until the take's queue of `capacity` frames
    has room for `frames` more; false when it never had. */
bool waitForRoom (const CaptureEngine& engine, int capacity, int frames)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (engine.getQueuedFrames() > capacity - frames)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        std::this_thread::yield();
    }

    return true;
}

struct TakeCase
{
    const char* name;
    std::vector<Block> blocks;
    CaptureEngine::State state;
    juce::int64 written;
    bool reachedLoopEnd;
};

class CaptureTakes : public ::testing::TestWithParam<TakeCase>
{
};

TEST_P (CaptureTakes, StartAndEndOnTheExactFrame)
{
    TemporaryFolder folder;
    CaptureEngine engine;
    engine.prepare (rate, 2);
    ASSERT_EQ (engine.arm (folder / "Capture 1.wav", 4.0, 5.0), "");

    feed (engine, GetParam().blocks);

    EXPECT_EQ (engine.getState(), GetParam().state);
    EXPECT_EQ (engine.getSamplesWritten(), GetParam().written);
    EXPECT_EQ (engine.hasReachedLoopEnd(), GetParam().reachedLoopEnd);
    EXPECT_FALSE (engine.hasOverflowed());

    const auto take = engine.finish();
    EXPECT_EQ (engine.getState(), CaptureEngine::idle);

    if (GetParam().written == 0)
    {
        EXPECT_EQ (take, juce::File());
        EXPECT_FALSE ((folder / "Capture 1.wav").exists());
        return;
    }

    EXPECT_EQ (engine.getStartPpq(), 4.0);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, rate);
    EXPECT_EQ (reader->lengthInSamples, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P (
    Table, CaptureTakes,
    ::testing::Values (
        TakeCase { "loop start inside the first block", rolling (3.99, 52), CaptureEngine::finished, 24000, true },
        TakeCase { "block starts at the loop start", rolling (4.0, 50), CaptureEngine::finished, 24000, true },
        TakeCase { "block starts less than a block after the loop start", rolling (4.005, 50),
                   CaptureEngine::finished, 49 * 480 + 360, true },
        TakeCase { "block starts more than a block after the loop start", rolling (4.03, 20), CaptureEngine::armed, 0, false },
        TakeCase { "stopped transport while armed", std::vector<Block> { { 3.99, false }, { 4.0, false } },
                   CaptureEngine::armed, 0, false },
        TakeCase { "a jump back ends the take unwritten", rolling (4.0, 25) + rolling (4.0, 1), CaptureEngine::finished, 12000, true },
        TakeCase { "stopping mid-loop cuts it short", rolling (4.0, 25) + std::vector<Block> { { 4.5, false } },
                   CaptureEngine::finished, 12000, false }),
    [] (const auto& testCase) { return juce::String (testCase.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString(); });

TEST (CaptureEngine, ArmedJustAfterTheLoopStartWhileRollingWaitsForTheNextPass)
{
    TemporaryFolder folder;
    CaptureEngine engine;
    engine.prepare (rate, 2);
    BlockContinuity continuity;

    // The block that reaches the loop start plays before the capture is armed.
    feed (engine, rolling (3.99, 1), continuity);
    ASSERT_EQ (engine.arm (folder / "Capture 1.wav", 4.0, 5.0), "");

    // Rolling on, the next block starts less than a block past the loop
    // start, but this pass began without the capture.
    feed (engine, rolling (4.01, 49), continuity);
    EXPECT_EQ (engine.getState(), CaptureEngine::armed);
    EXPECT_EQ (engine.getSamplesWritten(), 0);

    // The host loops back: the whole next pass is the take.
    feed (engine, rolling (4.0, 50), continuity);
    EXPECT_EQ (engine.getState(), CaptureEngine::finished);
    EXPECT_EQ (engine.getSamplesWritten(), 24000);
    EXPECT_TRUE (engine.hasReachedLoopEnd());
}

TEST (CaptureEngine, TheTakeHoldsTheAudioFromTheLoopStartFrame)
{
    TemporaryFolder folder;
    CaptureEngine engine;
    engine.prepare (rate, 2);
    ASSERT_EQ (engine.arm (folder / "take.wav", 4.0, 8.0), "");
    feed (engine, rolling (3.99, 10));
    const auto take = engine.finish();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> read (2, 4);
    reader->read (&read, 0, 4, 0, true, true);
    EXPECT_NEAR (read.getSample (0, 0), 240.0e-6, 1.0e-6); // frame 240 of the first block
    EXPECT_NEAR (read.getSample (1, 3), 243.0e-6, 1.0e-6);
}

TEST (CaptureEngine, StopsAtTheSixHundredSecondLimit)
{
    TemporaryFolder folder;
    CaptureEngine engine;
    engine.prepare (1000.0, 1); // 600,000 frames at most
    ASSERT_EQ (engine.arm (folder / "long.wav", 0.0, 2000.0), "");

    juce::AudioBuffer<float> audio (1, 250);
    audio.clear();
    TransportSnapshot::Values t;
    t.bpm = 60.0; // 1,000 frames per quarter note
    t.isPlaying = true;
    t.hasPlayHead = true;

    for (int k = 0; k < 2500 && engine.getState() != CaptureEngine::finished; ++k)
    {
        // Ten minutes go through a one-second queue: each block waits until
        // the writer thread has made room for it, as real time would.
        ASSERT_TRUE (waitForRoom (engine, 1000, 250)) << "block " << k;
        t.ppqPosition = k * 0.25;
        engine.process (audio.getArrayOfReadPointers(), 1, 250, 0.1f, t);
    }

    EXPECT_EQ (engine.getState(), CaptureEngine::finished);
    EXPECT_EQ (engine.getSamplesWritten(), 600000);
    EXPECT_EQ (engine.getFramesDropped(), 0);
    EXPECT_FALSE (engine.hasReachedLoopEnd());
    EXPECT_DOUBLE_EQ (engine.getRecordedSeconds(), 600.0);
    engine.cancel();
    EXPECT_FALSE ((folder / "long.wav").exists());
}

TEST (CaptureEngine, AFullQueueDropsTheBlockWithoutCountingItAsWritten)
{
    TemporaryFolder folder;
    CaptureEngine engine;
    engine.prepare (rate, 2);
    ASSERT_EQ (engine.arm (folder / "full.wav", 0.0, 8.0), "");

    // One frame more than the one-second queue can ever hold: refused whole.
    processSilence (engine, 2, 48001, 0.9f, rollingAt (0.0));

    EXPECT_TRUE (engine.hasOverflowed());
    EXPECT_EQ (engine.getState(), CaptureEngine::capturing);
    EXPECT_EQ (engine.getSamplesWritten(), 0);
    EXPECT_EQ (engine.getFramesDropped(), 48001);
    EXPECT_EQ (engine.getPeak(), 0.0f); // nothing of that block is in the take

    // The take goes on with the next block, which fits (24,000 frames a quarter note).
    processSilence (engine, 2, blockFrames, 0.2f, rollingAt (48001.0 / 24000.0));

    EXPECT_EQ (engine.getSamplesWritten(), blockFrames);
    EXPECT_EQ (engine.getFramesDropped(), 48001);
    EXPECT_EQ (engine.getPeak(), 0.2f);
    EXPECT_DOUBLE_EQ (engine.getRecordedSeconds(), blockFrames / rate);

    // The written count is the length of the file.
    const auto take = engine.finish();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, blockFrames);
}

TEST (CaptureEngine, ATakeWhoseEveryBlockWasDroppedLeavesNoFile)
{
    TemporaryFolder folder;
    CaptureEngine engine;
    engine.prepare (rate, 1);
    ASSERT_EQ (engine.arm (folder / "dropped.wav", 0.0, 8.0), "");

    processSilence (engine, 1, 48001, 0.5f, rollingAt (0.0));

    EXPECT_TRUE (engine.hasOverflowed());
    EXPECT_EQ (engine.finish(), juce::File());
    EXPECT_FALSE ((folder / "dropped.wav").exists());
}

TEST (CaptureEngine, ArmingNeedsAFormatAndAnOrderedLoop)
{
    TemporaryFolder folder;
    const juce::String refused ("Could not open the capture file for writing");

    CaptureEngine unprepared;
    EXPECT_EQ (unprepared.arm (folder / "a.wav", 0.0, 4.0), refused);

    CaptureEngine engine;
    engine.prepare (rate, 33);
    EXPECT_EQ (engine.arm (folder / "b.wav", 0.0, 4.0), refused);
    engine.prepare (rate, 2);
    EXPECT_EQ (engine.arm (folder / "c.wav", 4.0, 4.0), refused);
    EXPECT_EQ (engine.arm (folder / "missing/d.wav", 0.0, 4.0), refused);
    EXPECT_EQ (engine.getState(), CaptureEngine::idle);
    EXPECT_EQ (engine.arm (folder / "e.wav", 0.0, 4.0), "");
    EXPECT_EQ (engine.getState(), CaptureEngine::armed);
}

TEST (CaptureEngine, OnlyANewFormatEndsATakeAndReleaseEndsOnlyACapturingOne)
{
    TemporaryFolder folder;
    CaptureEngine engine;
    engine.prepare (rate, 2);
    ASSERT_EQ (engine.arm (folder / "take.wav", 4.0, 8.0), "");

    engine.release();
    EXPECT_EQ (engine.getState(), CaptureEngine::armed);

    feed (engine, rolling (4.0, 2));
    engine.updateInputLevel (0.8f);
    engine.prepare (rate, 2);
    EXPECT_EQ (engine.getState(), CaptureEngine::capturing);

    engine.release();
    EXPECT_EQ (engine.getState(), CaptureEngine::finished);
    EXPECT_EQ (engine.getInputLevel(), 0.0f);

    ASSERT_EQ (engine.arm (folder / "take.wav", 4.0, 8.0), "");
    engine.prepare (44100.0, 2);
    EXPECT_EQ (engine.getState(), CaptureEngine::finished);
    EXPECT_EQ (engine.finish(), juce::File()); // nothing was written
}

TEST (CaptureEngine, AnInputThatGoesEndsAnArmedOrRunningTakeAndNoneCanWait)
{
    TemporaryFolder folder;
    struct Case { const char* name; int blocks; CaptureEngine::State before; bool kept; };
    const Case cases[] = {
        { "armed", 0, CaptureEngine::armed, false },
        { "capturing", 2, CaptureEngine::capturing, true },
    };

    for (const auto& c : cases)
    {
        CaptureEngine engine;
        engine.prepare (rate, 2);
        ASSERT_EQ (engine.arm (folder / "take.wav", 4.0, 8.0), "") << c.name;
        feed (engine, rolling (4.0, c.blocks));
        ASSERT_EQ (engine.getState(), c.before) << c.name;

        engine.setInputPresent (false);
        EXPECT_FALSE (engine.hasInput()) << c.name;
        EXPECT_EQ (engine.getState(), CaptureEngine::finished) << c.name;
        EXPECT_EQ (engine.finish() != juce::File(), c.kept) << c.name;
    }

    // Armed while no input reaches it (the editor looked just before the
    // input went): it ends at once instead of waiting for a block.
    CaptureEngine engine;
    engine.prepare (rate, 2);
    engine.setInputPresent (false);
    EXPECT_EQ (engine.getState(), CaptureEngine::idle);
    ASSERT_EQ (engine.arm (folder / "late.wav", 4.0, 8.0), "");
    EXPECT_EQ (engine.getState(), CaptureEngine::finished);
    EXPECT_EQ (engine.finish(), juce::File());

    engine.setInputPresent (true);
    EXPECT_TRUE (engine.hasInput());
    ASSERT_EQ (engine.arm (folder / "back.wav", 4.0, 8.0), "");
    EXPECT_EQ (engine.getState(), CaptureEngine::armed);
}

TEST (CaptureEngine, InputLevelDecaysTowardsTheBlockPeak)
{
    CaptureEngine engine;
    engine.updateInputLevel (1.0f);
    engine.updateInputLevel (0.1f);
    EXPECT_FLOAT_EQ (engine.getInputLevel(), 0.7f);
    engine.updateInputLevel (0.9f);
    EXPECT_FLOAT_EQ (engine.getInputLevel(), 0.9f);
}

} // namespace
} // namespace quill_ark
