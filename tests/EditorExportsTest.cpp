/*
 * Follows one generated stem from the cache to the user's music folder when the page dispatches
 * "generatedToContext". The test stages a real WAV and a clip tagged with the URI the page will
 * name, then checks the new context clip, the original clip and the disk.
 */
#include "plugin/PluginEditor.h"
#include "support/AudioFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::ScopedEnvironmentVariable;
using testing::TemporaryFolder;

// "generatedToContext" keeps a downloaded stem and adds the kept file to the
// context through the editor's clips.
struct EditorExports : ::testing::Test
{
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    // These two are passed as null so that the paths below can be expected under the temporary
    // HOME.
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", nullptr };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
    AudioPluginAudioProcessor processor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor = std::make_unique<AudioPluginAudioProcessorEditor> (processor);
    WorkspaceState& workspace = processor.workspace;
};

TEST_F (EditorExports, AKeptStemBecomesAContextClipWhereThePageSays)
{
    const auto staged = home / ".cache/Quillark/stems/r/a.wav";
    ASSERT_TRUE (staged.getParentDirectory().createDirectory());
    juce::WavAudioFormat wav;
    ASSERT_TRUE (testing::writeAudioFile (wav, staged, testing::makeSine (1, 4410, 44100.0), 44100.0, 16));

    WorkspaceState::DroppedClip stem;
    stem.id = workspace.nextClipId++;
    stem.file = staged;
    stem.ready = true;
    stem.generated = true;
    stem.tag = "stem://a";
    stem.setName = "Set";
    workspace.clips.push_back (stem);

    // The URI equals the stem's tag. The kept path joins both sources: folder "Set" from the
    // clip's setName, file "Lead.wav" from the event's name.
    editor->getPageView().dispatch ("generatedToContext", juce::JSON::parse (R"({"uri":"stem://a","name":"Lead","startSeconds":12.5})"));

    ASSERT_EQ (workspace.clips.size(), 2u);
    const auto& added = workspace.clips.back();
    EXPECT_EQ (added.file, home / "Music/Quillark/Set/Lead.wav");
    EXPECT_EQ (added.source, "Generated result");
    EXPECT_EQ (added.startSeconds, 12.5);
    EXPECT_FALSE (added.generated);
    // The generated clip stays in the list and must follow the move, since its staged file is
    // gone.
    EXPECT_EQ (workspace.clips.front().file, added.file);
    EXPECT_FALSE (staged.exists());
}
} // namespace
} // namespace quill_ark
