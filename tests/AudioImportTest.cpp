/*
 * Drives the audio import from the page's "importFiles" message to the clips that are added, with
 * a recording page and scripted file dialogs in place of real ones. A dispatch opens a dialog, the
 * test answers or refuses it, and the import then calls its targets, which write to calls, and
 * sends a "rejectedDrop" message that the page shows or clears.
 */
#include "plugin/RecordingPageView.h"
#include "support/ScriptedFileDialogs.h"
#include "workspace/AudioImport.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
struct ImportPage : ::testing::Test
{
    WorkspaceState workspace;
    RecordingPageView view;
    testing::ScriptedFileDialogs dialogs;
    juce::StringArray calls;
    // Declared last because it is built from the members above, which must exist before it and
    // outlive it.
    AudioImport import { view, workspace, dialogs, targets() };

    AudioImport::Targets targets()
    {
        AudioImport::Targets t;
        t.addClip = [this] (const juce::File& f, double at) { calls.add ("add " + f.getFileName() + " @" + juce::String (at)); };
        t.sendClips = [this] { calls.add ("clips"); };
        return t;
    }

    void SetUp() override { import.registerHandlers(); }

    // Needs at least one such message, since back() on an empty list is undefined.
    juce::var lastRefusal() const { return view.sentNamed ("rejectedDrop").back(); }
};

TEST_F (ImportPage, ChosenAudioFilesJoinTheContextAtItsStart)
{
    // The start is the earliest clip that was not generated: of 4.0 and 2.0 it is 2.0, and the
    // generated one at 0.5 is passed over.
    WorkspaceState::DroppedClip later, earlier, generated;
    later.startSeconds = 4.0;
    earlier.startSeconds = 2.0;
    generated.startSeconds = 0.5;
    generated.generated = true;
    workspace.clips = { later, earlier, generated };

    view.dispatch ("importFiles", {});
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests[0].title, "Import audio");
    EXPECT_EQ (dialogs.requests[0].patterns, "*.wav;*.mp3;*.flac;*.aif;*.aiff;*.ogg");
    EXPECT_TRUE (dialogs.requests[0].multiple);

    ASSERT_TRUE (dialogs.answer ({ juce::File ("/music/Loud.WAV"), juce::File ("/music/song.m4a"), juce::File ("/music/pad.flac") }));
    // The ending is matched without regard to case, and a refused file does not hold up the
    // others. The page is sent the clips once, after the last add.
    EXPECT_EQ (calls, juce::StringArray ({ "add Loud.WAV @2", "add pad.flac @2", "clips" }));
    EXPECT_EQ (lastRefusal()["zone"].toString(), "context");
    EXPECT_EQ (lastRefusal()["reason"].toString(), "format");
    EXPECT_EQ (lastRefusal()["supported"].size(), 6);
}

TEST_F (ImportPage, WithoutContextClipsTheyStartAtZero)
{
    EXPECT_EQ (contextStartSeconds (workspace), 0.0);
    import.addImported ({ juce::File ("/music/a.ogg") });
    EXPECT_EQ (calls, juce::StringArray ({ "add a.ogg @0", "clips" }));
    // An empty reason clears a notice left from an earlier import.
    EXPECT_EQ (lastRefusal()["reason"].toString(), "");
}

TEST_F (ImportPage, ACancelAddsNothingAndClearsTheNoticeAndOnlyTheNewestDialogAnswers)
{
    view.dispatch ("importFiles", {});
    view.dispatch ("importFiles", {});
    EXPECT_EQ (dialogs.openCount(), 1u);

    ASSERT_TRUE (dialogs.answer ({}));
    EXPECT_TRUE (calls.isEmpty());
    ASSERT_EQ (view.sent.size(), 1u);
    EXPECT_EQ (lastRefusal()["zone"].toString(), "context");
    EXPECT_EQ (lastRefusal()["reason"].toString(), "");
    // The second dialog took the place of the first, so after one answer none is left to take
    // another.
    EXPECT_FALSE (dialogs.answer ({}));
}

TEST_F (ImportPage, ARefusedAnswerImportsNothingAndTheContextSaysWhy)
{
    view.dispatch ("importFiles", {});
    ASSERT_TRUE (dialogs.refuse (FileDialogs::tooManyPicks));

    EXPECT_TRUE (calls.isEmpty());
    EXPECT_EQ (lastRefusal()["zone"].toString(), "context");
    EXPECT_EQ (lastRefusal()["reason"].toString(), "tooManyPicks");
}
} // namespace
} // namespace quill_ark
