/*
 * Drives file and text drops into a real editor and checks both ends: what a recording page was
 * sent and what the processor's workspace holds afterwards. The page's "dropZones" event makes the
 * editor add child components, which the test looks up by component ID and drops on directly. One
 * WAV then goes through a zone and through the window, so only the receiver decides where it
 * lands. Members are declared in order of need: HOME is redirected before the processor exists,
 * and the editor is destroyed before the page and processor it was given.
 */
#include "plugin/PluginEditor.h"
#include "plugin/RecordingPageView.h"

#include "support/AudioFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::ScopedEnvironmentVariable;
using testing::TemporaryFolder;

// The editor's own window takes drops outside the page's zones, and the
// zones it lays over the page route theirs to the workspace.
struct EditorDrops : ::testing::Test
{
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    AudioPluginAudioProcessor processor;
    RecordingPageView page;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor = std::make_unique<AudioPluginAudioProcessorEditor> (processor, page);

    void dispatch (const char* name, const char* json) { page.dispatch (name, juce::JSON::parse (json)); }

    // Needs at least one sent event of that name, as back() has nothing to return otherwise. The
    // result is one-line JSON, so the tests compare property order too.
    juce::String last (const char* name) const { return juce::JSON::toString (page.sentNamed (name).back(), true); }

    ExternalDropZone* zoneOfKind (const juce::String& kind) const
    {
        for (auto* child : editor->getChildren())
            if (auto* zone = dynamic_cast<ExternalDropZone*> (child); zone != nullptr && zone->getComponentID() == kind)
                return zone;

        return nullptr;
    }
};

TEST_F (EditorDrops, TheWindowIsTheContextAndTheZonesRouteToTheWorkspace)
{
    editor->fileDragEnter ({ "/x.wav" }, 5, 5);
    EXPECT_EQ (last ("dragState"), R"({"over": true, "zone": "context"})");
    editor->fileDragExit ({ "/x.wav" });
    EXPECT_EQ (last ("dragState"), R"({"over": false, "zone": ""})");

    // The file is never created, so the "format" answer does not come from reading it.
    editor->filesDropped ({ (home / "notes.txt").getFullPathName() }, 5, 5);
    EXPECT_TRUE (last ("rejectedDrop").startsWith (R"({"zone": "context", "reason": "format")"));

    EXPECT_TRUE (editor->isInterestedInTextDrag ("<vst-xml><region><filename>/a.wav</filename></region></vst-xml>"));
    EXPECT_FALSE (editor->isInterestedInTextDrag ("some words"));

    dispatch ("dropZones", R"({"zones": [{"x": 10, "y": 10, "width": 100, "height": 60, "kind": "reference"}]})");
    auto* zone = zoneOfKind ("reference");
    ASSERT_NE (zone, nullptr);
    EXPECT_EQ (zone->getBounds(), juce::Rectangle<int> (10, 10, 100, 60));

    // A reference long enough to keep.
    const auto take = home / "take.wav";
    juce::WavAudioFormat wav;
    ASSERT_TRUE (testing::writeAudioFile (wav, take, testing::makeSine (2, 44100 * 3, 44100.0), 44100.0, 16));

    zone->filesDropped ({ take.getFullPathName() }, 1, 1);
    ASSERT_EQ (processor.workspace.references.size(), 1u);
    EXPECT_EQ (processor.workspace.references[0].file, take);

    // Outside the zones the same file becomes a context clip.
    editor->filesDropped ({ take.getFullPathName() }, 300, 300);
    ASSERT_EQ (processor.workspace.clips.size(), 1u);
    EXPECT_EQ (processor.workspace.clips[0].file, take);
    EXPECT_EQ (processor.workspace.clips[0].source, "Audio file");
    EXPECT_FALSE (page.sentNamed ("clips").empty());
}
} // namespace
} // namespace quill_ark
