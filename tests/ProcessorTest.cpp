/*
 * Drives the plug-in's audio processor as a host would: it negotiates bus layouts, prepares, sets
 * a scripted play head and pushes blocks through processBlock. The position read in each block
 * ends up in a transport snapshot, and the same blocks feed the audio and melody captures, so most
 * tests set a position, process a block and then inspect one of these. Two fixtures share the
 * preparation and the looping host position. The threaded tests run processBlock on a second
 * thread while the test's own thread arms captures or reads the snapshot, with atomic counters
 * forcing the two to overlap.
 */
#include "plugin/PluginProcessor.h"
#include "support/AllocationGuard.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace quill_ark
{
namespace
{
using Set = juce::AudioChannelSet;

/** A host play head that reports whatever the test sets. */
struct ScriptedPlayHead final : public juce::AudioPlayHead
{
    // Empty means a play head that is there but has no position to give, which the transport cases
    // keep apart from having no play head at all.
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// The time in seconds follows from the other two: ppq 8 at 100 bpm is 8 * 60 / 100 = 4.8 s. The
// bar is always 3/4, so a test can tell it from a 4/4 default.
juce::AudioPlayHead::PositionInfo playingAt (double bpm, double ppq)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    info.setPpqPosition (ppq);
    info.setTimeInSeconds (ppq * 60.0 / bpm);
    info.setIsPlaying (true);
    return info;
}

void fillRamp (juce::AudioBuffer<float>& buffer, int channel, float scale)
{
    // At 0.05 rad a sample, 128 samples cover 6.4 rad, just over one full cycle, so the peak
    // reaches the scale: tests that fill with 0.5 can expect a level above 0.4. The small offset
    // per channel keeps two channels of the same scale from being identical, so swapped channels
    // would show.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (channel, i, scale * std::sin (0.05f * (float) i) + 1.0e-3f * (float) channel);
}

// Channel sets are made per test: a set held in a static table would outlive
// JUCE's leak check at exit.
struct LayoutCase
{
    const char* name;
    Set (*input)();
    Set (*output)();
    bool supported;
};

class ProcessorLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (ProcessorLayouts, AcceptsOnlyMonoOrStereoOutputsWithOneMonoStereoOrDisabledInput)
{
    AudioPluginAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam().input());
    layout.outputBuses.add (GetParam().output());

    // This only asks whether the layout would do; the processor's own layout stays as it was.
    EXPECT_EQ (processor.checkBusesLayoutSupported (layout), GetParam().supported) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Table, ProcessorLayouts,
                          ::testing::Values (LayoutCase { "stereo in, stereo out", &Set::stereo, &Set::stereo, true },
                                             LayoutCase { "mono in, stereo out", &Set::mono, &Set::stereo, true },
                                             LayoutCase { "disabled in, stereo out", &Set::disabled, &Set::stereo, true },
                                             LayoutCase { "stereo in, mono out", &Set::stereo, &Set::mono, true },
                                             LayoutCase { "surround in", &Set::create5point1, &Set::stereo, false },
                                             LayoutCase { "surround out", &Set::stereo, &Set::create5point1, false },
                                             LayoutCase { "no output", &Set::stereo, &Set::disabled, false }));

TEST (ProcessorLayout, RefusesALayoutWithoutExactlyOneInputBus)
{
    AudioPluginAudioProcessor processor;
    juce::AudioProcessor::BusesLayout none;
    none.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (none));

    // The copy keeps the stereo output, so the number of input buses is the only thing wrong with
    // this layout.
    auto two = none;
    two.inputBuses.add (Set::stereo());
    two.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (two));

    juce::AudioProcessor::BusesLayout noOutputBus;
    noOutputBus.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutputBus));
}

TEST (Processor, DeclaresAStereoContextInputAndAStereoOutputAsAnInstrument)
{
    AudioPluginAudioProcessor processor;

    // The counts are asserted rather than expected because the buses are dereferenced below.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Context");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (processor.getName(), "Quillark");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (std::isinf (processor.getTailLengthSeconds()));
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.getPluginHasMainInput());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
}

TEST (Processor, SavesAnEmptyStateAndIgnoresRestoredData)
{
    AudioPluginAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);

    const char junk[] = "a project from somewhere else";
    processor.setStateInformation (junk, (int) sizeof (junk));
    // The block is filled a second time after the restore, so any of the foreign data the
    // processor had kept would show up here.
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);
}

TEST (Processor, LogsItsCreationAndDestructionWithTheWrapperName)
{
    // The capture opens before the processor exists, and the inner scope destroys the processor
    // before the log is searched, so both the first and the last message are caught.
    testing::LogCapture log (log::info);
    {
        AudioPluginAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 44100.0, 256);
        processor.prepareToPlay (44100.0, 256);
    }

    EXPECT_TRUE (log.contains ("processor created (Undefined)"));
    EXPECT_TRUE (log.contains ("prepareToPlay 44100 Hz, 256 samples, 2 in / 2 out"));
    EXPECT_TRUE (log.contains ("processor destroyed"));
}

TEST (Processor, KeepsTheTrackNameOnlyWhenTheHostGivesOne)
{
    AudioPluginAudioProcessor processor;
    juce::AudioProcessor::TrackProperties named;
    named.name = "Bass";
    processor.updateTrackProperties (named);
    EXPECT_EQ (processor.getTrackName(), "Bass");

    // Only the colour is set, so the update brings no name and must not wipe the earlier one.
    juce::AudioProcessor::TrackProperties unnamed;
    unnamed.colour = juce::Colours::red;
    processor.updateTrackProperties (unnamed);
    EXPECT_EQ (processor.getTrackName(), "Bass");
}

class ProcessorPassThrough : public ::testing::Test
{
protected:
    // The layout goes in first, because the channel counts the processor is prepared with follow
    // from it. The output is stereo throughout; tests vary the input only.
    void prepare (Set input)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (Set::stereo());
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setRateAndBufferSizeDetails (48000.0, 128); // as the host's wrapper does
        processor.prepareToPlay (48000.0, 128);
    }

    AudioPluginAudioProcessor processor;
    juce::MidiBuffer midi;
};

TEST_F (ProcessorPassThrough, CopiesAStereoInputBitForBit)
{
    prepare (Set::stereo());
    juce::AudioBuffer<float> buffer (2, 128);
    fillRamp (buffer, 0, 0.7f);
    fillRamp (buffer, 1, -0.3f);
    juce::AudioBuffer<float> expected;
    expected.makeCopyOf (buffer);

    processor.processBlock (buffer, midi);

    // Comparing bytes rather than values means even a rounding difference in the last bit, or a
    // changed sign of zero, fails the test.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * 128), 0) << c;
}

TEST_F (ProcessorPassThrough, MonoInputInPlaceKeepsTheLeftChannelAndSilencesTheRight)
{
    prepare (Set::mono());
    // Input and output share this buffer. With one input channel and two output channels, channel
    // 1 is output only, and what it holds on entry is not input.
    juce::AudioBuffer<float> buffer (2, 128);
    fillRamp (buffer, 0, 0.5f);
    fillRamp (buffer, 1, 0.9f); // whatever the host left in the second channel
    juce::AudioBuffer<float> expected;
    expected.makeCopyOf (buffer);

    processor.processBlock (buffer, midi);

    EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), expected.getReadPointer (0), sizeof (float) * 128), 0);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 128), 0.0f);
}

TEST_F (ProcessorPassThrough, DisabledContextInputGivesSilence)
{
    prepare (Set::disabled());
    // Both channels start with a signal, so silence afterwards can only come from the processor
    // clearing them.
    juce::AudioBuffer<float> buffer (2, 128);
    fillRamp (buffer, 0, 0.5f);
    fillRamp (buffer, 1, 0.5f);

    processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
}

TEST_F (ProcessorPassThrough, LeavesMidiUntouchedAndAllocatesNothing)
{
    prepare (Set::stereo());
    ScriptedPlayHead head;
    head.position = playingAt (120.0, 4.0);
    processor.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 128);
    fillRamp (buffer, 0, 0.5f);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 3);
    midi.addEvent (juce::MidiMessage::noteOff (1, 64), 100);

    // Everything the blocks need is built before the counter starts, and the count is copied out
    // before the checks, so allocations by the test itself stay out of it.
    std::size_t allocations = 0;
    {
        testing::ScopedAllocationCounter counter;
        for (int block = 0; block < 16; ++block)
            processor.processBlock (buffer, midi);
        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (midi.getNumEvents(), 2);
    EXPECT_EQ (midi.getFirstEventTime(), 3);
}

/** A looping host position for the captures: loop 4..8 at 120 bpm. */
juce::AudioPlayHead::PositionInfo loopingAt (double ppq)
{
    // The loop is four quarter notes long, which at 120 bpm is 2 s, or 96000 samples at 48 kHz.
    // That is far more than the blocks of one fixture test, so a take started there is still
    // running at the end.
    auto info = playingAt (120.0, ppq);
    info.setIsLooping (true);
    info.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 8.0 });
    return info;
}

/** A stereo processor at the loop start of loopingAt, fed a block whose
    left channel holds a ramp: where the capture tests begin. */
class ProcessorLooping : public ProcessorPassThrough
{
protected:
    // No block is processed here. The melody capture is armed from the transport snapshot, so a
    // test that arms it has to process a block first; the audio capture is given its loop points
    // directly.
    void SetUp() override
    {
        prepare (Set::stereo());
        head.position = loopingAt (4.0);
        processor.setPlayHead (&head);
        fillRamp (buffer, 0, 0.5f);
    }

    testing::TemporaryFolder folder;
    ScriptedPlayHead head;
    juce::AudioBuffer<float> buffer { 2, 128 };
};

TEST_F (ProcessorLooping, ArmedAndRecordingCapturesAllocateNothing)
{
    head.position = loopingAt (3.99);
    fillRamp (buffer, 1, 0.5f);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 3);
    midi.addEvent (juce::MidiMessage::noteOff (1, 64), 100);

    processor.processBlock (buffer, midi); // transport known, so the loop is available
    // Both arm calls answer with a text that is empty on success, so a failure prints its reason.
    ASSERT_EQ (processor.captureEngine.arm (folder / "Capture 1.wav", 4.0, 8.0), "");
    ASSERT_EQ (processor.melodyCapture.arm (processor.transport.read()), "");

    std::size_t allocations = 0;
    {
        testing::ScopedAllocationCounter counter;

        // 128 frames at 48 kHz and 120 bpm are 0.00533 quarter notes.
        for (int block = 0; block < 32; ++block)
        {
            // A quarter note is 24000 samples here, so the loop start lies 0.01 * 24000 = 240
            // samples ahead. Block 0 covers samples 0 to 127 and is processed while armed only;
            // block 1 covers 128 to 255 and contains the loop start. The count therefore spans
            // waiting, the start of the take and recording.
            head.position = loopingAt (3.99 + block * (128.0 / 24000.0));
            processor.processBlock (buffer, midi);
        }

        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (processor.captureEngine.getState(), CaptureEngine::capturing);
    EXPECT_EQ (processor.melodyCapture.getState(), MelodyCapture::capturing);
    EXPECT_GT (processor.captureEngine.getSamplesWritten(), 0);
    EXPECT_GT (processor.captureEngine.getInputLevel(), 0.4f);
    EXPECT_FALSE (processor.melodyCapture.take().notes.empty());
    // A default File stands for no recording, as in the layout test further down, where a take
    // ends before its loop start.
    EXPECT_NE (processor.captureEngine.finish(), juce::File());
}

TEST_F (ProcessorLooping, AnOfflineRenderPassesAudioButCapturesNothing)
{
    processor.processBlock (buffer, midi);
    ASSERT_EQ (processor.captureEngine.arm (folder / "Capture 1.wav", 4.0, 8.0), "");
    ASSERT_EQ (processor.melodyCapture.arm (processor.transport.read()), "");
    // The block processed above gave the input level a value, so an unchanged reading later shows
    // that the offline block left the meter alone.
    const auto level = processor.captureEngine.getInputLevel();

    // The play head still sits on the loop start, where a realtime block would begin the take.
    // Staying armed is therefore due to the offline flag and not to the position.
    processor.setNonRealtime (true);
    processor.processBlock (buffer, midi);

    EXPECT_EQ (processor.captureEngine.getState(), CaptureEngine::armed);
    EXPECT_EQ (processor.melodyCapture.getState(), MelodyCapture::armed);
    EXPECT_EQ (processor.captureEngine.getInputLevel(), level);
    EXPECT_GT (buffer.getMagnitude (0, 0, 128), 0.4f);
}

TEST_F (ProcessorLooping, ANewSampleRateEndsATakeAndTheSameOneKeepsIt)
{
    ASSERT_EQ (processor.captureEngine.arm (folder / "Capture 1.wav", 4.0, 8.0), "");
    processor.processBlock (buffer, midi);
    ASSERT_EQ (processor.captureEngine.getState(), CaptureEngine::capturing);

    // Only the block size differs from the fixture's preparation, and the take survives. The next
    // call goes back to 128 samples but changes the rate, so it is the rate alone that ends it.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.captureEngine.getState(), CaptureEngine::capturing);
    processor.prepareToPlay (44100.0, 128);
    EXPECT_EQ (processor.captureEngine.getState(), CaptureEngine::finished);
}

// As a host gives an instrument on a MIDI track no audio: the "Context" bus
// switched off, with the processor released and the layout changed, then
// prepared again.
TEST_F (ProcessorLooping, ALayoutWithoutAudioInEndsAnArmedTakeAndSaysSo)
{
    ASSERT_TRUE (processor.captureEngine.hasInput());
    ASSERT_EQ (processor.captureEngine.arm (folder / "Capture 1.wav", 4.0, 8.0), "");
    // One quarter note before the loop start, while a block spans only 0.00533 of one, so the take
    // stays armed and has recorded nothing when the layout changes.
    head.position = loopingAt (3.0);
    processor.processBlock (buffer, midi);
    ASSERT_EQ (processor.captureEngine.getState(), CaptureEngine::armed);

    // Opened after the fixture's own preparation, so the messages found below come from the new
    // layout.
    testing::LogCapture log (log::info);
    processor.releaseResources();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (Set::disabled());
    layout.outputBuses.add (Set::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    // Checked before prepareToPlay on purpose: the layout change itself has to update the input
    // state and end the take.
    EXPECT_FALSE (processor.captureEngine.hasInput());
    EXPECT_EQ (processor.captureEngine.getState(), CaptureEngine::finished) << "ended before the next preparation";

    processor.prepareToPlay (48000.0, 128);
    EXPECT_TRUE (log.contains ("prepareToPlay 48000 Hz, 128 samples, 0 in / 2 out"));
    EXPECT_TRUE (log.contains ("no audio reaches the Context input on this track: loop capture is off"));
    EXPECT_EQ (processor.captureEngine.finish(), juce::File());

    // A take armed all the same ends at once, and the loop start coming
    // round changes nothing.
    ASSERT_EQ (processor.captureEngine.arm (folder / "Capture 2.wav", 4.0, 8.0), "");
    head.position = loopingAt (4.0);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.captureEngine.getState(), CaptureEngine::finished);
    EXPECT_EQ (processor.captureEngine.finish(), juce::File());

    for (const auto& input : { Set::mono(), Set::stereo() })
    {
        // Replaces just the input entry; the stereo output stays from the layout above. Either
        // kind of audio input must bring the capture's input back without a new preparation.
        layout.inputBuses.getReference (0) = input;
        ASSERT_TRUE (processor.setBusesLayout (layout));
        EXPECT_TRUE (processor.captureEngine.hasInput()) << input.getDescription();
    }
}

// The test's own thread plays the message thread. Two atomics tie it to the audio thread: rounds
// counts completed arm-and-finish rounds, and done ends the arming loop once the last block is
// through.
TEST (ProcessorCapture, ArmsAndFinishesOnTheMessageThreadWhileTheAudioThreadRecords)
{
    testing::TemporaryFolder folder;
    AudioPluginAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);
    std::atomic<bool> done { false };
    std::atomic<int> rounds { 0 };

    // The blocks start only once the first take is armed, and the last block
    // waits for a few more rounds, so arming and finishing overlap the audio
    // thread however the threads are scheduled.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        fillRamp (buffer, 0, 0.5f);
        fillRamp (buffer, 1, 0.5f);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 32);

        // The play head is scripted from this thread only: it rolls round
        // the loop over and over.
        ScriptedPlayHead own;
        // The processor holds on to the address of this local play head, so no block may be
        // processed once the thread's function has returned.
        processor.setPlayHead (&own);

        while (rounds.load() == 0)
            std::this_thread::yield();

        const auto roundsBefore = rounds.load();

        for (int block = 0; block < 20000; ++block)
        {
            // The arming loop runs until done is set, which happens after this block, so the
            // rounds waited for here are sure to come.
            if (block == 19999)
                while (rounds.load() < roundsBefore + 3)
                    std::this_thread::yield();

            // Each block advances 64 / 24000 of a quarter note, so the position wraps from 8 back
            // to 4 about every 1500 blocks, and the 20000 blocks pass the loop start some 13
            // times.
            own.position = loopingAt (4.0 + std::fmod (block * (64.0 / 24000.0), 4.0));
            processor.processBlock (buffer, midi);
        }

        done = true;
    });

    // Filled in by hand to match loopingAt: the first arming comes before any block, when the
    // processor's own snapshot holds no loop yet.
    TransportSnapshot::Values loop;
    loop.bpm = 120.0;
    loop.isLooping = loop.hasLoop = true;
    loop.loopStartPpq = 4.0;
    loop.loopEndPpq = 8.0;

    while (! done)
    {
        // Only this thread changes rounds, so each round gets a file name of its own.
        const auto take = folder / ("Capture " + juce::String (rounds.load() + 1) + ".wav");
        EXPECT_EQ (processor.captureEngine.arm (take, 4.0, 8.0), "");
        EXPECT_EQ (processor.melodyCapture.arm (loop), "");
        juce::Thread::yield();
        processor.captureEngine.finish().deleteFile();
        processor.melodyCapture.take();
        ++rounds;
    }

    audio.join();
    // The audio thread begins after at least one round and waits for three more, so at least four
    // have been completed.
    EXPECT_GT (rounds.load(), 3);
}

// One row of the transport table: script alters the play head after a first full position has been
// processed, and check looks at the snapshot after a second block.
struct TransportCase
{
    const char* name;
    std::function<void (ScriptedPlayHead&)> script;
    std::function<void (const TransportSnapshot::Values&)> check;
};

class ProcessorTransport : public ::testing::TestWithParam<TransportCase>
{
};

TEST_P (ProcessorTransport, FollowsTheHostPlayHead)
{
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    // A first block with a full position, so the case shows what it keeps.
    ScriptedPlayHead head;
    auto first = playingAt (100.0, 8.0);
    first.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 12.0 });
    first.setIsLooping (true);
    head.position = first;
    processor.setPlayHead (&head);
    processor.processBlock (buffer, midi);

    GetParam().script (head);
    // The case named "no play head" is the one that gets a null pointer; the other case with an
    // empty position keeps its head. The choice hangs on that exact name, so renaming the row
    // would quietly change what it tests.
    processor.setPlayHead (head.position.hasValue() || GetParam().name != std::string ("no play head") ? &head : nullptr);
    processor.processBlock (buffer, midi);

    GetParam().check (processor.transport.read());
}

INSTANTIATE_TEST_SUITE_P (
    Table, ProcessorTransport,
    ::testing::Values (
        TransportCase { "full position",
                        [] (ScriptedPlayHead&) {},
                        [] (const TransportSnapshot::Values& v)
                        {
                            EXPECT_EQ (v.bpm, 100.0);
                            EXPECT_EQ (v.timeSigNumerator, 3);
                            EXPECT_EQ (v.timeSigDenominator, 4);
                            EXPECT_EQ (v.ppqPosition, 8.0);
                            EXPECT_TRUE (v.isPlaying && v.isLooping && v.hasLoop && v.hasPlayHead);
                            EXPECT_EQ (v.loopStartPpq, 4.0);
                            EXPECT_EQ (v.loopEndPpq, 12.0);
                            EXPECT_TRUE (v.isLoopAvailable());
                            // Three beats of a quarter note each make 3. The loop from 4 to 12 is
                            // 8 quarter notes, and 8 * 60 / 100 gives the 4.8 s below, compared
                            // with a tolerance because it is calculated.
                            EXPECT_EQ (v.quarterNotesPerBar(), 3.0);
                            EXPECT_DOUBLE_EQ (v.loopLengthSeconds(), 4.8);
                        } },
        TransportCase { "partial position keeps what the host left out",
                        [] (ScriptedPlayHead& h)
                        {
                            juce::AudioPlayHead::PositionInfo p;
                            p.setPpqPosition (9.0);
                            p.setIsLooping (true);
                            h.position = p;
                        },
                        [] (const TransportSnapshot::Values& v)
                        {
                            EXPECT_EQ (v.bpm, 100.0);
                            EXPECT_EQ (v.timeSigNumerator, 3);
                            EXPECT_EQ (v.ppqPosition, 9.0);
                            EXPECT_FALSE (v.isPlaying); // flags are overwritten by every position
                            EXPECT_TRUE (v.isLooping);
                            EXPECT_FALSE (v.hasLoop); // looping without points for this block
                            // The old loop points stay readable although hasLoop is false, so
                            // their values alone don't say that there is a loop.
                            EXPECT_EQ (v.loopStartPpq, 4.0);
                            EXPECT_EQ (v.loopEndPpq, 12.0);
                            EXPECT_FALSE (v.isLoopAvailable());
                        } },
        TransportCase { "inverted loop points",
                        [] (ScriptedPlayHead& h)
                        {
                            // The end lies before the start; the position is otherwise complete,
                            // so the order of the points is all that can rule the loop out.
                            auto p = playingAt (100.0, 8.0);
                            p.setIsLooping (true);
                            p.setLoopPoints (juce::AudioPlayHead::LoopPoints { 12.0, 4.0 });
                            h.position = p;
                        },
                        [] (const TransportSnapshot::Values& v)
                        {
                            EXPECT_FALSE (v.hasLoop);
                            EXPECT_FALSE (v.isLoopAvailable());
                        } },
        TransportCase { "a play head with no position changes nothing else",
                        [] (ScriptedPlayHead& h) { h.position = {}; },
                        [] (const TransportSnapshot::Values& v)
                        {
                            // With no position to read, even the flags stay, unlike in the partial
                            // case, where a position that leaves out isPlaying turns it off.
                            EXPECT_TRUE (v.hasPlayHead);
                            EXPECT_TRUE (v.isPlaying);
                            EXPECT_EQ (v.ppqPosition, 8.0);
                        } },
        TransportCase { "no play head",
                        [] (ScriptedPlayHead& h) { h.position = {}; },
                        [] (const TransportSnapshot::Values& v)
                        {
                            // Of the values checked here, only hasPlayHead changes; the tempo and
                            // the playing flag remain from the last position.
                            EXPECT_FALSE (v.hasPlayHead);
                            EXPECT_TRUE (v.isPlaying);
                            EXPECT_TRUE (v.countsAsPlaying());
                            EXPECT_EQ (v.bpm, 100.0);
                        } }),
    [] (const auto& testParam)
    {
        // GoogleTest allows only letters, digits and underscores in these names, so "no play head"
        // becomes "noplayhead". Rows that differ only in what is stripped would clash.
        auto name = juce::String (testParam.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        return name.toStdString();
    });

TEST (AllocationCounter, SeesAnAllocationOnItsThread)
{
    // The tests expecting zero allocations mean something only if the counter does notice one,
    // which this proves with a single make_unique.
    testing::ScopedAllocationCounter counter;
    auto value = std::make_unique<int> (7);
    EXPECT_EQ (counter.count(), 1u);
}

TEST (Transport, AHostThatNeverReportsATempoNeverOffersItsLoop)
{
    // Tempo and time signature are left at their defaults. The loop itself is valid, so the
    // missing tempo is what withholds it, and the derived lengths come out as 0 instead of
    // dividing by zero.
    TransportSnapshot::Values t;
    t.isLooping = true;
    t.hasLoop = true;
    t.loopStartPpq = 0.0;
    t.loopEndPpq = 16.0;
    EXPECT_FALSE (t.isLoopAvailable());
    EXPECT_EQ (t.quarterNotesPerBar(), 0.0);
    EXPECT_EQ (t.loopLengthSeconds(), 0.0);
}

TEST (Transport, IsReadOnTheMessageThreadWhileTheAudioThreadWrites)
{
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 32);
    ScriptedPlayHead head;
    processor.setPlayHead (&head);
    std::atomic<int> reads { 0 };
    std::atomic<bool> done { false };
    constexpr int blocks = 2000;

    // The writes start only once the reader is reading, and the last block
    // waits until the reader has also read while blocks were written, so the
    // two overlap however the threads are scheduled.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;

        while (reads.load() == 0)
            std::this_thread::yield();

        const auto readsBefore = reads.load();

        for (int block = 1; block <= blocks; ++block)
        {
            if (block == blocks)
                while (reads.load() < readsBefore + 100)
                    std::this_thread::yield();

            // Each block has its own position, from 0.5 up to 2000 * 0.5 = 1000, and a tempo
            // between 60 and 159. The reader's range checks rest on these numbers.
            head.position = playingAt (60.0 + block % 100, block * 0.5);
            processor.processBlock (buffer, midi);
        }

        done = true;
    });

    // Reads before testing done, as the audio thread writes nothing until a first read has been
    // counted.
    do
    {
        const auto t = processor.transport.read();
        // A tempo of 0 is what a read sees before the first block. The ranges are checked for each
        // value separately, not whether tempo and position belong to the same block.
        EXPECT_TRUE (t.bpm == 0.0 || (t.bpm >= 60.0 && t.bpm < 160.0));
        EXPECT_TRUE (t.ppqPosition >= 0.0 && t.ppqPosition <= blocks * 0.5);
        ++reads;
    }
    while (! done);

    audio.join();
    EXPECT_GT (reads.load(), 100);
    // After the join no write is outstanding, so the snapshot must hold exactly the last block's
    // position.
    EXPECT_EQ (processor.transport.read().ppqPosition, blocks * 0.5);
}

} // namespace
} // namespace quill_ark
