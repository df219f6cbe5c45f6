#include "plugin/HostEvents.h"
#include "plugin/RecordingPageView.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{

struct Host : ::testing::Test
{
    testing::LogCapture log { log::info };
    AudioPluginAudioProcessor processor;
    RecordingPageView view;
    juce::uint32 clock = 500;
    HostEvents host { view, processor, [this] { return clock; } };

    size_t sent (const char* name) const { return view.sentNamed (name).size(); }
};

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

TEST_F (Host, TheTrackNameIsSentWhenItChangesOrWhenForced)
{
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

TEST_F (Host, TheWatchdogSpeaksOnceAndNotAfterTheLoad)
{
    clock += 15000;
    host.timerTick();
    EXPECT_FALSE (log.contains ("page not loaded"));
    clock += 1;
    host.timerTick();
    host.timerTick();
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
