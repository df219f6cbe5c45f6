#include "plugin/CaptureWriter.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::TemporaryFolder;

constexpr double rate = 48000.0;

std::unique_ptr<juce::AudioFormatWriter> wavWriter (const juce::File& file, int channels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));

    if (writer != nullptr)
        stream.release();

    return writer;
}

juce::AudioBuffer<float> readBack (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

/** Frame f holds f / 1e5 on the left and -f / 1e5 on the right. */
float sampleAt (int frame, int channel) { return (channel == 0 ? 1.0f : -1.0f) * (float) frame / 1.0e5f; }

juce::AudioBuffer<float> framesFrom (int first, int count)
{
    juce::AudioBuffer<float> audio (2, count);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
            audio.setSample (c, i, sampleAt (first + i, c));

    return audio;
}

// Blocks of an odd length through a queue that holds three of them: the
// writes wrap round the queue's end at a different place each pass, and the
// file holds every frame once and in order.
TEST (CaptureWriter, EveryFrameReachesTheFileInOrderAcrossTheQueueEnd)
{
    TemporaryFolder folder;
    const auto file = folder / "ring.wav";
    constexpr int blockFrames = 333, blocks = 30;
    juce::TimeSliceThread thread ("capture writer test");
    thread.startThread();

    {
        CaptureWriter writer (wavWriter (file, 2), thread, 1000);

        for (int k = 0; k < blocks; ++k)
        {
            const auto audio = framesFrom (k * blockFrames, blockFrames);
            auto accepted = writer.write (audio.getArrayOfReadPointers(), blockFrames);

            // A full queue refuses; the writer thread then makes room.
            for (int wait = 0; ! accepted && wait < 10000; ++wait)
            {
                juce::Thread::sleep (1);
                accepted = writer.write (audio.getArrayOfReadPointers(), blockFrames);
            }

            ASSERT_TRUE (accepted) << "block " << k;
        }
    } // drains what is left and completes the file

    thread.stopThread (2000);
    const auto audio = readBack (file);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), blocks * blockFrames);

    for (int f = 0; f < audio.getNumSamples(); ++f)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (audio.getSample (c, f), sampleAt (f, c), 1.0e-6) << "frame " << f << " channel " << c;
}

// With no writer thread running nothing drains, so what fits is exact: the
// queue takes writes up to its last frame, refuses one that would pass it
// (queueing none of its frames), and its owner's destructor still writes
// out what was queued.
TEST (CaptureWriter, AWriteThatDoesNotFitIsRefusedWhole)
{
    TemporaryFolder folder;
    const auto file = folder / "full.wav";
    juce::TimeSliceThread idle ("never started");

    {
        CaptureWriter writer (wavWriter (file, 2), idle, 1000);
        const auto first = framesFrom (0, 600);
        const auto refused = framesFrom (50000, 401);
        const auto last = framesFrom (600, 400);

        EXPECT_TRUE (writer.write (first.getArrayOfReadPointers(), 600));
        EXPECT_FALSE (writer.write (refused.getArrayOfReadPointers(), 401));
        EXPECT_EQ (writer.getQueuedFrames(), 600);
        EXPECT_TRUE (writer.write (last.getArrayOfReadPointers(), 400));
        EXPECT_EQ (writer.getQueuedFrames(), 1000);
        EXPECT_FALSE (writer.write (last.getArrayOfReadPointers(), 1));
        EXPECT_TRUE (writer.write (last.getArrayOfReadPointers(), 0));
    }

    const auto audio = readBack (file);
    ASSERT_EQ (audio.getNumSamples(), 1000);

    for (int f = 0; f < 1000; ++f)
        ASSERT_NEAR (audio.getSample (0, f), sampleAt (f, 0), 1.0e-6) << "frame " << f;
}

} // namespace
} // namespace quill_ark
