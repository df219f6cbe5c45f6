/*
 * Plays the host for a plugin processor and checks what the capture page's events send to the
 * view, hand to the take callbacks and leave on disk. Each block carries its own transport
 * position into the processor; a press of capture or captureMelody arms when idle and ends the
 * take when one is armed, and timerTick delivers a take the blocks have completed. Tests therefore
 * follow the order press, play, tick, and read the result from the last event sent. The clock is
 * moved by hand, so message expiry needs no waiting. The final test stands apart and checks folder
 * clean-up against real directories and a symbolic link.
 */
#include "plugin/CaptureEvents.h"
#include "plugin/CaptureFolders.h"
#include "plugin/RecordingPageView.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

namespace quill_ark
{
namespace
{
using testing::ScopedEnvironmentVariable;
using testing::TemporaryFolder;

// Reports whatever position was last assigned, so a test decides the transport block by block.
// Until the first assignment the optional is empty, which tells the processor that the host has no
// position to give.
struct ScriptedPlayHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

/** A processor at 48 kHz whose host loops 4..5 at 120 bpm in 4/4; 480-frame
    blocks span 0.02 quarter notes. */
struct CapturePage : ::testing::Test
{
    // The order of these members matters. The folder must exist before the environment variable is
    // built from its path, and the variable must be set before the processor and the events can
    // look up the cache directory. Members are destroyed in reverse, so the events go before the
    // view, play head and processor they work with.
    TemporaryFolder home;
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", (home / "cache").getFullPathName().toRawUTF8() };
    AudioPluginAudioProcessor processor;
    ScriptedPlayHead head;
    RecordingPageView view;
    // Milliseconds, read through the clock option. It stands still unless a test adds to it, so a
    // message cannot expire while a slow test runs.
    juce::uint32 clock = 1000;
    std::vector<std::pair<juce::File, double>> audioTakes;
    // The last "capture" event at the moment the audio take callback ran. Looking after the tick
    // could not tell whether that event went out before or after the callback.
    juce::var stateWhenTakeArrived;
    std::vector<juce::File> melodyTakes;
    std::unique_ptr<CaptureEvents> events;

    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails (48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        processor.setPlayHead (&head);
        CaptureEvents::Options options;
        options.clock = [this] { return clock; };
        options.onAudioTake = [this] (const juce::File& f, double at)
        {
            audioTakes.push_back ({ f, at });
            stateWhenTakeArrived = last ("capture");
        };
        options.onMelodyTake = [this] (const juce::File& f) { melodyTakes.push_back (f); };
        events = std::make_unique<CaptureEvents> (view, processor, options);
        // One stopped block hands the processor the tempo and the loop 4..5 before any press.
        // Without it the first capture() would have no loop to arm on.
        block (3.0, false);
    }

    // Runs one host callback. The position is put in place before processBlock, so the block is
    // heard with its own transport. The audio is silent but for one sample of `level` on the left
    // channel, which makes the block's peak exactly `level`, and a short note lies wholly inside
    // the block so that melody captures have something to record.
    void block (double ppq, bool playing, float level = 0.5f, double loopEnd = 5.0, double bpm = 120.0)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        info.setIsLooping (true);
        info.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, loopEnd });
        head.position = info;

        juce::AudioBuffer<float> audio (2, 480);
        audio.clear();
        audio.setSample (0, 7, level);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 240);
        processor.processBlock (audio, midi);
    }

    // Plays one pass with a margin at both ends. Block 0 starts at 3.99, so the loop start falls
    // on its frame 240 (0.01 quarter notes of 24,000 frames). Block 50 starts at 4.99 and crosses
    // the loop end at its frame 240, and block 51 starts at 5.01, past the end.
    void playLoop (float level = 0.5f)
    {
        for (int k = 0; k <= 51; ++k)
            block (3.99 + k * 0.02, true, level);
    }

    /** Switches the "Context" input off or on as a host does: released,
        the layout changed, prepared again. */
    void setInput (bool on)
    {
        // The layout may change only while the processor is released, and it must be prepared
        // again before the next block. The output stays stereo in both cases, so block() can go on
        // passing two channels with the input off.
        processor.releaseResources();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (on ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 480);
    }

    // The newest event of that name, or a void var when none was sent. Reading a property of a
    // void var gives another void var, whose text is empty, so a check for an empty message alone
    // would also pass if nothing had been sent.
    juce::var last (const char* name) const
    {
        const auto sent = view.sentNamed (name);
        return sent.empty() ? juce::var() : sent.back();
    }
};

TEST_F (CapturePage, ALoopIsNeededAndAtMostSixtySeconds)
{
    struct Case { double loopEnd; double bpm; const char* message; const char* state; };
    // At 120 bpm a quarter note lasts half a second, so 4..124.12 is 120.12 * 0.5 = 60.06 s and is
    // refused, while 60.05 s is still accepted. The accepted loop comes last because a press on an
    // armed capture would end it instead of judging the next loop. Its empty message also shows
    // that arming clears the refusal before it.
    const Case cases[] = {
        { 4.0, 120.0, "Set a loop in the DAW to capture it", "idle" },
        { 124.12, 120.0, "Loop is 60.1s - capture takes at most 60 seconds", "idle" }, // 60.06 s
        { 124.1, 120.0, "", "armed" },                                                 // 60.05 s
    };

    for (const auto& c : cases)
    {
        block (3.0, false, 0.5f, c.loopEnd, c.bpm);
        events->capture();
        EXPECT_EQ (last ("capture")["message"].toString(), c.message) << c.loopEnd;
        EXPECT_EQ (last ("capture")["state"].toString(), c.state) << c.loopEnd;
    }
}

TEST_F (CapturePage, AWholeLoopBecomesATakeOnTheNextTick)
{
    events->capture();
    const auto armed = last ("capture");
    EXPECT_EQ (armed["state"].toString(), "armed");
    // In 4/4 bar 1 covers quarter notes 0 to 4, so position 4 opens bar 2. The loop end at 5 still
    // lies in that bar, so both numbers are 2.
    EXPECT_EQ (armed["loop"]["startBar"], juce::var (2));
    EXPECT_EQ (armed["loop"]["endBar"], juce::var (2));
    EXPECT_EQ ((double) armed["loop"]["seconds"], 0.5);
    EXPECT_EQ ((int) armed["maxSeconds"], 600);

    playLoop();
    // Playing completes the take on the processor's side; the callback and the return to idle are
    // checked after this tick.
    events->timerTick();

    ASSERT_EQ (audioTakes.size(), 1u);
    EXPECT_EQ (audioTakes[0].first.getFileName(), "Capture 1.wav");
    EXPECT_EQ (audioTakes[0].second, 2.0); // 4 quarter notes at 120 bpm
    EXPECT_TRUE (audioTakes[0].first.existsAsFile());
    EXPECT_TRUE (audioTakes[0].first.isAChildOf (home / "cache/Quillark/captures"));
    EXPECT_EQ (events->getCaptureMessage(), "");
    EXPECT_EQ (last ("capture")["state"].toString(), "idle");
    EXPECT_EQ (stateWhenTakeArrived["state"].toString(), "idle") << "the capture's end is sent before the clips";

    struct stat info {};
    // The folder may be entered and read by its owner alone. Masking with 0777 leaves out the file
    // type bits that st_mode also holds.
    ASSERT_EQ (::lstat (events->getCaptureFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // The transport is still rolling past the loop end here, and playLoop jumps back to 3.99 to
    // start a new pass. The first take is still in the folder, so the second gets the next number.
    events->capture();
    playLoop();
    events->timerTick();
    ASSERT_EQ (audioTakes.size(), 2u);
    EXPECT_EQ (audioTakes[1].first.getFileName(), "Capture 2.wav");
}

TEST_F (CapturePage, FinishingEarlyOrSilentlyExplainsWhyAndLeavesNoFile)
{
    struct Case { const char* name; std::function<void (CapturePage&)> play; const char* message; };
    // With the transport stopped a second press is a plain change of mind and needs no message.
    // With it rolling at 5.0, past the loop start, the user is told that the loop never came
    // round. The third row plays a whole loop, but its peak of 0.00005 counts as silence, so even
    // a complete take is thrown away.
    const Case cases[] = {
        { "stopped before playing", [] (CapturePage&) {}, "" },
        { "rolling past the loop start", [] (CapturePage& p) { p.block (5.0, true); }, "Stopped before the loop came round" },
        { "a silent loop", [] (CapturePage& p) { p.playLoop (0.00005f); }, "Only silence reached the plugin - check it is on the track you want" },
    };

    for (const auto& c : cases)
    {
        events->capture();
        c.play (*this);
        // The second press ends the capture by itself; no tick is needed for the message or for
        // the file to be gone.
        events->capture();
        EXPECT_EQ (events->getCaptureMessage(), c.message) << c.name;
        EXPECT_EQ (events->getCaptureFolder().getNumberOfChildFiles (juce::File::findFiles), 0) << c.name;
        // Stops the transport again, since the message depends on whether it is rolling and the
        // next row must not inherit this one's state.
        block (3.0, false);
    }

    EXPECT_TRUE (audioTakes.empty());
}

TEST_F (CapturePage, AStoppedTakeIsKeptAndSaysSo)
{
    events->capture();
    // One block of 480 frames is recorded from the loop start before the transport stops. Even so
    // short a take is delivered, with a message because it is not the whole loop.
    block (4.0, true);
    block (4.02, false);
    events->timerTick();
    ASSERT_EQ (audioTakes.size(), 1u);
    EXPECT_EQ (events->getCaptureMessage(), "The take was stopped before the loop ended");
}

// Kept at namespace scope because a case table below stores its raw UTF-8 pointer, which stays
// valid only as long as this string does.
const juce::String noInput ("No audio reaches Quillark on this track - route audio to its Context input");

TEST_F (CapturePage, WithoutAudioInTheCaptureSaysSoAndNeverArms)
{
    events->timerTick();
    EXPECT_TRUE ((bool) last ("capture")["input"]);

    setInput (false);
    const auto sent = view.sentNamed ("capture").size();
    events->timerTick();
    ASSERT_GT (view.sentNamed ("capture").size(), sent) << "the change is sent on the next tick";
    EXPECT_FALSE ((bool) last ("capture")["input"]);

    events->capture();
    EXPECT_EQ (last ("capture")["state"].toString(), "idle");
    EXPECT_EQ (last ("capture")["message"].toString(), noInput);
    // A whole loop is played to show that the refused press left nothing waiting: a capture armed
    // behind an idle state would have produced a take here.
    playLoop();
    events->timerTick();
    EXPECT_TRUE (audioTakes.empty());
    EXPECT_EQ (last ("capture")["state"].toString(), "idle");

    // The notes still reach it: the melody capture is not held back.
    events->captureMelody();
    EXPECT_EQ (last ("melodyCapture")["state"].toString(), "armed");

    setInput (true);
    events->timerTick();
    EXPECT_TRUE ((bool) last ("capture")["input"]);
    events->capture();
    EXPECT_EQ (last ("capture")["state"].toString(), "armed");
}

TEST_F (CapturePage, ATakeWhoseInputGoesEndsOnTheNextTick)
{
    struct Case { const char* name; int blocks; const char* message; size_t takes; };
    // The take counts are running totals, as audioTakes is not emptied between rows, so the row
    // without a take must come first. In the second row ten blocks start at 3.99 and the first 240
    // frames precede the loop, which leaves 10 * 480 - 240 = 4,560 frames to keep.
    const Case cases[] = {
        { "armed, the loop not yet come round", 0, noInput.toRawUTF8(), 0 },
        { "recording", 10, "The take was stopped before the loop ended", 1 },
    };

    for (const auto& c : cases)
    {
        events->capture();
        ASSERT_EQ (last ("capture")["state"].toString(), "armed") << c.name;

        for (int k = 0; k < c.blocks; ++k)
            block (3.99 + k * 0.02, true);

        setInput (false);
        events->timerTick();
        EXPECT_EQ (last ("capture")["state"].toString(), "idle") << c.name;
        EXPECT_FALSE ((bool) last ("capture")["input"]) << c.name;
        EXPECT_EQ (events->getCaptureMessage(), c.message) << c.name;
        EXPECT_EQ (audioTakes.size(), c.takes) << c.name;

        setInput (true);
        block (3.0, false);
    }
}

TEST_F (CapturePage, AMessageIsClearedOnTheFirstTickMoreThanSixSecondsLater)
{
    block (3.0, false, 0.5f, 4.0); // no loop
    events->capture();
    const auto sent = view.sent.size();

    // The message was set at 1000, so this tick comes at 7000, exactly six seconds later, and must
    // still keep it. One more millisecond passes the limit.
    clock += 6000;
    events->timerTick();
    EXPECT_EQ (events->getCaptureMessage(), "Set a loop in the DAW to capture it");

    clock += 1;
    events->timerTick();
    EXPECT_EQ (events->getCaptureMessage(), "");
    EXPECT_EQ (last ("capture")["message"].toString(), "");
    EXPECT_GT (view.sent.size(), sent);
}

TEST_F (CapturePage, EventsAreDroppedWhileThePageIsHidden)
{
    view.visible = false;
    events->capture();
    events->captureMelody();
    events->timerTick();
    // Nothing at all was sent, which also covers the set-up: building the events and playing the
    // first block must not send to the page either.
    EXPECT_TRUE (view.sent.empty());
}

TEST_F (CapturePage, AMelodyLoopBecomesAMidiFile)
{
    events->captureMelody();
    EXPECT_EQ (last ("melodyCapture")["state"].toString(), "armed");
    playLoop();
    events->timerTick();

    ASSERT_EQ (melodyTakes.size(), 1u);
    EXPECT_EQ (melodyTakes[0].getFileName(), "Melody capture 1.mid");
    EXPECT_TRUE (melodyTakes[0].existsAsFile());
    EXPECT_EQ (events->getMelodyCaptureMessage(), "");
    EXPECT_EQ (last ("melodyCapture")["state"].toString(), "idle");

    // Armed, then pressed again with the transport stopped: nothing, silently.
    block (3.0, false);
    events->captureMelody();
    events->captureMelody();
    EXPECT_EQ (events->getMelodyCaptureMessage(), "");
    EXPECT_EQ (melodyTakes.size(), 1u);
}

TEST_F (CapturePage, AMelodyWithoutNotesSaysWhere)
{
    events->captureMelody();

    // The same 52 positions as playLoop, but fed by hand because block() puts a note into each
    // buffer. The loop therefore completes with the transport right and no notes, which leaves the
    // missing MIDI as the reason to report.
    for (int k = 0; k <= 51; ++k)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (120.0);
        info.setPpqPosition (3.99 + k * 0.02);
        info.setIsPlaying (true);
        info.setIsLooping (true);
        info.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 5.0 });
        head.position = info;
        juce::AudioBuffer<float> audio (2, 480);
        juce::MidiBuffer none;
        processor.processBlock (audio, none);
    }

    events->timerTick();
    EXPECT_EQ (events->getMelodyCaptureMessage(), "No notes reached Quillark - put the MIDI on its track");
    EXPECT_TRUE (melodyTakes.empty());
}

TEST (CaptureFolders, CleanUpDeletesOnlyOldUnusedRealUuidFolders)
{
    TemporaryFolder home;
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", (home / "cache").getFullPathName().toRawUTF8() };
    const auto parent = capture_folders::parentFolder();
    ASSERT_TRUE (parent.createDirectory());
    const auto now = juce::Time::currentTimeMillis();
    const juce::int64 day = 24 * 60 * 60 * 1000LL;

    struct Case { const char* name; juce::int64 age; bool link; bool inUse; bool deleted; };
    // Each row after the first differs from it in one respect: age, use, being a link, or name. A
    // folder wrongly deleted thus points to the rule that failed. Six and eight days lie on either
    // side of the age limit.
    const Case cases[] = {
        { "0f8e7c3a-1b2d-4e5f-8a9b-0c1d2e3f4a5b", 8 * day, false, false, true },
        { "1f8e7c3a-1b2d-4e5f-8a9b-0c1d2e3f4a5b", 6 * day, false, false, false },
        { "2f8e7c3a-1b2d-4e5f-8a9b-0c1d2e3f4a5b", 8 * day, false, true, false },
        { "3f8e7c3a-1b2d-4e5f-8a9b-0c1d2e3f4a5b", 8 * day, true, false, false },
        { "not-a-uuid", 8 * day, false, false, false },
    };

    const auto target = home / "elsewhere";
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (target.getChildFile ("keep.txt").replaceWithText ("x"));
    juce::StringArray inUse;

    for (const auto& c : cases)
    {
        const auto folder = parent.getChildFile (c.name);
        const timeval times[2] { { (time_t) ((now - c.age) / 1000), 0 }, { (time_t) ((now - c.age) / 1000), 0 } };

        if (c.link)
            ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);
        else
            ASSERT_TRUE (folder.getChildFile ("Capture 1.wav").create());

        // The times are set last because creating a file inside a folder renews the folder's own
        // modification time. lutimes changes a link itself, where utimes would follow it and age
        // the target, leaving the link looking new.
        ASSERT_EQ (::lutimes (folder.getFullPathName().toRawUTF8(), times), 0);

        if (c.inUse)
            inUse.add (c.name);
    }

    EXPECT_EQ (capture_folders::cleanUp (inUse, now), 1);

    for (const auto& c : cases)
    {
        struct stat info {};
        // lstat looks at the entry itself, so the link counts as present even if its target were
        // gone. The check of keep.txt after the loop covers the other danger, a clean-up that
        // follows the link and empties its target.
        EXPECT_EQ (::lstat (parent.getChildFile (c.name).getFullPathName().toRawUTF8(), &info) != 0, c.deleted) << c.name;
    }

    EXPECT_TRUE (target.getChildFile ("keep.txt").existsAsFile());
}

} // namespace
} // namespace quill_ark
