/*
 * Checks that an open editor notices when files it already shows are overwritten, even though
 * their timestamps are put back. A clip, a reference and a melody are dropped in, their state as
 * sent to the page is noted, and each file is rewritten in place. No event is dispatched after
 * that: the test only pumps the message loop until new durations and URLs arrive.
 */
#include "support/AudioFixtures.h"
#include "support/EditorFixture.h"
#include "support/MessageLoop.h"
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
/** A home folder of the test's own. */
struct AtHome : ::testing::Test
{
    testing::TemporaryFolder home;
    testing::ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
};

/** An open window over a recording page, with drop zones for a reference
    and the melody. */
struct EditorRecheck : testing::EditorOver<AtHome>
{
    void SetUp() override
    {
        open();
        page.dispatch ("dropZones", juce::JSON::parse (R"({"zones": [
            {"x": 10, "y": 10, "width": 100, "height": 60, "kind": "reference"},
            {"x": 10, "y": 100, "width": 100, "height": 60, "kind": "melody"}]})"));
    }

    // Does nothing when no zone of that kind exists, so callers check the workspace after the
    // drop.
    void dropOn (const juce::String& kind, const juce::File& file)
    {
        for (auto* child : editor->getChildren())
            if (auto* zone = dynamic_cast<ExternalDropZone*> (child); zone != nullptr && zone->getComponentID() == kind)
                zone->filesDropped ({ file.getFullPathName() }, 1, 1);
    }

    juce::File wav (const juce::String& name, double seconds)
    {
        const auto file = home / name;
        juce::WavAudioFormat format;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a file. A failed write is reported, but the path is still
        // returned.
        EXPECT_TRUE (testing::writeAudioFile (format, file, testing::makeSine (1, (int) (seconds * 48000), 48000.0), 48000.0, 16));
        return file;
    }
};

TEST_F (EditorRecheck, AnOpenWindowShowsAClipAReferenceAndAMelodyAsTheirFilesAreNow)
{
    const auto clip = wav ("clip.wav", 4.0), reference = wav ("reference.wav", 3.0);
    const auto tune = testing::writeOneNoteMidi (home / "tune.mid");
    // Both zones end at x 110, so a drop at 300, 300 goes to the window and becomes a clip.
    editor->filesDropped ({ clip.getFullPathName() }, 300, 300);
    dropOn ("reference", reference);
    dropOn ("melody", tune);
    ASSERT_EQ (processor.workspace.references.size(), 1u);
    ASSERT_EQ (processor.workspace.melody.path, tune);
    ASSERT_TRUE (testing::pumpUntil ([this]
    {
        const auto clips = lastSent ("clips")["clips"];
        return clips.size() == 1 && (bool) clips[0]["ready"];
    }, 30000));

    const auto referenceBefore = lastSent ("references")["references"][0]["audioUrl"].toString();
    const auto melodyBefore = lastSent ("melody")["melody"]["url"].toString();

    // Each written over under the open window with its times put back: the
    // clip and the reference at other lengths, the melody as it was.
    const auto rewrite = [this] (const juce::File& file, double seconds)
    {
        juce::MemoryBlock bytes;
        return wav ("scratch.wav", seconds).loadFileAsData (bytes) && testing::rewriteKeepingTimes (file, bytes);
    };
    ASSERT_TRUE (rewrite (clip, 2.0));
    ASSERT_TRUE (rewrite (reference, 2.5));
    juce::MemoryBlock notes;
    // The melody gets its own bytes back, so no difference in content can give the rewrite away,
    // yet its URL must still change.
    ASSERT_TRUE (tune.loadFileAsData (notes) && testing::rewriteKeepingTimes (tune, notes));

    // The window's own timer looks and tells the page, within seconds.
    EXPECT_TRUE (testing::pumpUntil ([this] { return (double) lastSent ("clips")["clips"][0]["sourceDurationSeconds"] == 2.0; }, 30000));
    EXPECT_TRUE (testing::pumpUntil ([this]
    {
        return (double) lastSent ("references")["references"][0]["sourceDurationSeconds"] == 2.5;
    }, 30000));
    // The new length alone is not enough: the page must also get a different URL for the audio.
    EXPECT_NE (lastSent ("references")["references"][0]["audioUrl"].toString(), referenceBefore);
    EXPECT_TRUE (testing::pumpUntil ([&] { return lastSent ("melody")["melody"]["url"].toString() != melodyBefore; }, 30000));
    // A melody missing from the event would read as an empty URL and pass the wait above, so this
    // rules that out.
    EXPECT_NE (lastSent ("melody")["melody"]["url"].toString(), "");
}

} // namespace
} // namespace quill_ark
