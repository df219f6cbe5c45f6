/*
 * Drives HostEvents by hand, with no message loop and no waiting: a test changes the processor's
 * state or the clock variable, calls a method or a timer tick, and then reads the messages the
 * page view recorded and the captured log. A forced send gives a first message, and the ticks
 * after it show which changes cause another.
 */
#include "plugin/HostEvents.h"
#include "plugin/RecordingPageView.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{

// Members are destroyed in reverse order, so host stays last: it is given the view and the
// processor, and its lambda reads clock at call time, which lets a test move time by adding to it.
struct Host : ::testing::Test
{
    testing::LogCapture log { log::info };
    AudioPluginAudioProcessor processor;
    RecordingPageView view;
    juce::uint32 clock = 500;
    HostEvents host { view, processor, [this] { return clock; } };

    size_t sent (const char* name) const { return view.sentNamed (name).size(); }
};

// The expected counts add up: 1 from the forced send, 2 after the tempo change, 7 after five ticks
// while playing.
TEST_F (Host, TransportIsSentOnChangeWhileStoppedAndOnEveryTickWhilePlaying)
{
    host.sendTransport (true);
    ASSERT_EQ (sent ("transport"), 1u);
    EXPECT_FALSE ((bool) view.sentNamed ("transport")[0]["hasHost"]); // not inside a plug-in host

    host.timerTick();
    processor.transport.ppqPosition = 12.0; // a move alone while stopped
    host.timerTick();
    EXPECT_EQ (sent ("transport"), 1u);

    processor.transport.bpm = 97.5;
    host.timerTick();
    host.timerTick();
    EXPECT_EQ (sent ("transport"), 2u);
    EXPECT_EQ ((double) view.sentNamed ("transport")[1]["bpm"], 97.5);
    EXPECT_FALSE (log.contains ("tempo")); // only logged inside a host

    processor.transport.isPlaying = true;
    for (int tick = 0; tick < 5; ++tick)
        host.timerTick();
    EXPECT_EQ (sent ("transport"), 7u);
}

// Does without the Host fixture, whose processor would already exist before a wrapper type could
// be named for it.
TEST (HostTransport, InsideAPluginHostThePageIsToldSoAndTempoChangesAreLogged)
{
    using Wrapper = juce::AudioProcessor::WrapperType;
    struct Case { Wrapper wrapper; bool inAHost; };
    const Case cases[] = { { Wrapper::wrapperType_Undefined, false }, { Wrapper::wrapperType_Standalone, false },
                           { Wrapper::wrapperType_VST3, true }, { Wrapper::wrapperType_LV2, true } };

    for (const auto& c : cases)
    {
        const testing::LogCapture log { log::info };
        // The wrapper names its type for the processor it creates next.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        AudioPluginAudioProcessor processor;
        // Put back at once, so that a processor created later does not take over this row's type.
        juce::AudioProcessor::setTypeOfNextNewPlugin (Wrapper::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, c.wrapper);
        RecordingPageView view;
        HostEvents host { view, processor, [] { return (juce::uint32) 500; } };

        host.sendTransport (true);
        processor.transport.bpm = 97.5;
        processor.transport.timeSigNumerator = 7;
        processor.transport.timeSigDenominator = 8;
        host.timerTick();

        const auto sent = view.sentNamed ("transport");
        ASSERT_EQ (sent.size(), 2u) << (int) c.wrapper;
        for (const auto& transport : sent)
            EXPECT_EQ ((bool) transport["hasHost"], c.inAHost) << (int) c.wrapper;
        EXPECT_EQ ((double) sent[1]["bpm"], 97.5);
        EXPECT_EQ (log.contains ("tempo 97.5 bpm, 7/8"), c.inAHost) << (int) c.wrapper;
    }
}

TEST_F (Host, TheTrackNameIsSentWhenItChangesOrWhenForced)
{
    // The name is empty from the start, so a plain tick sees no change; a forced send passes even
    // the empty name on.
    host.timerTick();
    EXPECT_EQ (sent ("hostTrack"), 0u);
    host.sendHostTrack (true);
    ASSERT_EQ (sent ("hostTrack"), 1u);
    EXPECT_EQ (view.sentNamed ("hostTrack")[0]["name"].toString(), "");

    juce::AudioProcessor::TrackProperties named;
    named.name = "Keys";
    processor.updateTrackProperties (named);
    host.timerTick();
    host.timerTick();
    ASSERT_EQ (sent ("hostTrack"), 2u);
    EXPECT_EQ (view.sentNamed ("hostTrack")[1]["name"].toString(), "Keys");
    EXPECT_TRUE (log.contains ("host track name: Keys"));
}

// The clock starts at 500: at 15500 exactly 15000 ms have passed and the log stays quiet, at 15501
// the message is due.
TEST_F (Host, TheWatchdogSpeaksOnceAndNotAfterTheLoad)
{
    clock += 15000;
    host.timerTick();
    EXPECT_FALSE (log.contains ("page not loaded"));
    clock += 1;
    host.timerTick();
    host.timerTick();
    // Equal positions mean at most one occurrence. With none both would be -1, so the next check
    // is needed too.
    EXPECT_EQ (log.text().indexOf ("page not loaded"), log.text().lastIndexOf ("page not loaded"));
    EXPECT_TRUE (log.contains ("page not loaded 15 s after the editor opened - the web view did not start"));
}

TEST_F (Host, ALoadedPageKeepsTheWatchdogQuiet)
{
    host.pageLoaded();
    clock += 20000;
    host.timerTick();
    EXPECT_FALSE (log.contains ("page not loaded"));
}

} // namespace
} // namespace quill_ark
