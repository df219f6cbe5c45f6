#include "support/AccountFixture.h"
#include "support/AudioFixtures.h"
#include "support/EditorFixture.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{

using testing::EditorOver;
using EditorPush = EditorOver<::testing::Test>;

/** One list of the push file (tests/data/state_pushes.json), which the
    check of the real Standalone reads too. */
juce::StringArray pushList (const juce::String& name)
{
    const auto pushes = juce::JSON::parse (juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("state_pushes.json"));
    juce::StringArray names;

    if (const auto* list = pushes[juce::Identifier (name)].getArray())
        for (const auto& entry : *list)
            names.add (entry.toString());

    return names;
}

/** What a loaded page gets: the layout first, then the shared state. */
juce::StringArray pageLoadedSends()
{
    return pushList ("pageLoaded");
}

/** What a page that asked gets: the same, then what only it is sent (the
    startup offer needs someone signed in). */
juce::StringArray requestStateSends()
{
    auto names = pushList ("pageLoaded");
    names.addArray (pushList ("requestStateAlsoSends"));
    return names;
}

TEST_F (EditorPush, ALoadedPageGetsTheWholeStateInOrder)
{
    page.visible = false;
    open();
    EXPECT_TRUE (page.sent.empty());

    page.visible = true;
    page.simulatePageLoaded();
    EXPECT_EQ (sentNames(), pageLoadedSends());

    // A reload pushes it all again.
    page.sent.clear();
    page.simulatePageLoaded();
    EXPECT_EQ (sentNames(), pageLoadedSends());
}

TEST_F (EditorPush, RequestStateGetsTheSameStateInOrder)
{
    open();
    page.sent.clear();

    const auto expected = requestStateSends();

    EXPECT_TRUE (page.dispatch ("requestState", {}));
    EXPECT_EQ (sentNames(), expected);

    // The forced sends go out again, though nothing changed.
    page.sent.clear();
    page.dispatch ("requestState", juce::var ("ignored"));
    EXPECT_EQ (sentNames(), expected);
}

TEST_F (EditorPush, ThePushesCarryTheWorkspacesKey)
{
    processor.workspace.contextKey.root = "F#";
    processor.workspace.contextKey.scale = "minor";
    processor.workspace.contextKey.estimated = true;
    open();

    page.simulatePageLoaded();
    const auto key = lastContextKey();
    EXPECT_EQ (key["root"].toString(), "F#");
    EXPECT_EQ (key["scale"].toString(), "minor");
    EXPECT_TRUE ((bool) key["estimated"]);
    EXPECT_FALSE ((bool) key["detecting"]);
}

TEST_F (EditorPush, EventsWhileThePageIsHiddenAreDroppedNotQueued)
{
    open();
    page.sent.clear();
    page.visible = false;

    page.dispatch ("requestState", {});
    page.simulatePageLoaded();
    page.dispatch ("setContextKey", juce::JSON::parse (R"({"root":"D"})"));
    EXPECT_TRUE (page.sent.empty());
    EXPECT_EQ (processor.workspace.contextKey.root, "D"); // handled all the same

    // Showing it again sends nothing by itself; the next push brings the state.
    page.visible = true;
    EXPECT_TRUE (page.sent.empty());
    page.dispatch ("requestState", {});
    EXPECT_EQ (lastContextKey()["root"].toString(), "D");
}

TEST_F (EditorPush, TheGenerationServicesBroadcastsReachThePage)
{
    open();
    page.sent.clear();

    // Before any run the service answers at once with the empty run.
    page.dispatch ("recoverGeneration", {});
    EXPECT_TRUE (testing::pumpUntil ([this] { return ! page.sentNamed ("generation").empty(); }));

    juce::StringArray names;
    for (const auto& name : sentNames())
        if (name.startsWith ("generation"))
            names.add (name);

    EXPECT_EQ (names, juce::StringArray ({ "generationRecovered", "generation" }));
    EXPECT_EQ (page.sentNamed ("generation").back()["status"].toString(), "idle");
}

TEST_F (EditorPush, TheUsersKeyFromThePage)
{
    open();
    page.dispatch ("setContextKey", juce::JSON::parse (R"({"root":"A"})"));
    page.dispatch ("setContextKey", juce::JSON::parse (R"({"scale":"minor"})"));
    page.dispatch ("setContextKey", juce::JSON::parse (R"({"root":""})"));

    const auto keys = page.sentNamed ("contextKey");
    ASSERT_EQ (keys.size(), 3u);
    EXPECT_EQ (keys[1]["root"].toString(), "A");
    EXPECT_EQ (keys[1]["scale"].toString(), "minor");
    EXPECT_EQ (keys[2]["root"].toString(), "");
    EXPECT_EQ (keys[2]["scale"].toString(), "minor");
    EXPECT_FALSE ((bool) keys[2]["estimated"]);
}

TEST_F (EditorPush, OpeningWhileNobodyIsSignedInEmptiesTheWorkspace)
{
    auto& workspace = processor.workspace;
    WorkspaceState::DroppedClip clip;
    clip.id = 7;
    clip.file = juce::File ("/tmp/quillark-missing.wav");
    workspace.clips.push_back (clip);
    workspace.nextClipId = 8;
    workspace.startupPresetOffered = true;
    processor.promptDraft = juce::JSON::parse (R"({"prompt":"dusty drums"})");

    page.visible = false;
    open();

    EXPECT_TRUE (workspace.clips.empty());
    EXPECT_TRUE (processor.promptDraft.isVoid());
    EXPECT_FALSE (workspace.startupPresetOffered);
    EXPECT_EQ (workspace.nextClipId, 8);
    EXPECT_TRUE (page.sent.empty()); // the page is not there yet
}

/** Someone signed in, whose workspace holds a context clip, a generated
    stem, a prompt draft and output sets. */
struct EditorPushSignedIn : testing::SignedInEditor
{
    void SetUp() override
    {
        SignedInEditor::SetUp();

        auto& workspace = processor.workspace;
        for (const auto generated : { false, true })
        {
            WorkspaceState::DroppedClip clip;
            clip.id = workspace.nextClipId++;
            clip.file = home / (generated ? "stem.wav" : "context.wav");
            clip.generated = generated;
            clip.tag = generated ? "stem://1" : "";
            workspace.clips.push_back (clip);
        }

        processor.promptDraft = juce::JSON::parse (R"({"prompt":"dusty drums"})");
        processor.outputSets = juce::JSON::parse (R"({"sets":[]})");
    }
};

TEST_F (EditorPushSignedIn, RequestStateGetsTheWholeWorkspaceInOrderAndOffersTheStartupPreset)
{
    open();
    page.sent.clear();

    page.dispatch ("requestState", {});
    EXPECT_EQ (sentNames(), pushList ("requestStateSignedInWithWorkspace"));
    EXPECT_EQ (lastSent ("promptDraft")["prompt"].toString(), "dusty drums");
    EXPECT_EQ (lastSent ("generatedClips")["uri"].toString(), "stem://1");

    // The offer comes once; the rest again in the same order.
    page.sent.clear();
    page.dispatch ("requestState", {});
    auto withoutOffer = pushList ("requestStateSignedInWithWorkspace");
    withoutOffer.removeString ("startupPreset");
    EXPECT_EQ (sentNames(), withoutOffer);
}

/** A signed-in user's workspace with one ready clip: a sustained D minor
    triad. (Nobody signed in, the editor would empty the workspace.) */
struct EditorKeyDetection : testing::SignedInEditor
{
    void SetUp() override
    {
        SignedInEditor::SetUp();

        using testing::noteFrequency;
        const auto audio = testing::chord ({ noteFrequency (62), noteFrequency (65), noteFrequency (69) }, 4, 3.0, 44100.0, 2);
        juce::WavAudioFormat wav;
        WorkspaceState::DroppedClip clip;
        clip.id = processor.workspace.nextClipId++;
        clip.file = folder / "triad.wav";
        clip.ready = true;
        ASSERT_TRUE (testing::writeAudioFile (wav, clip.file, audio, 44100.0, 24));
        processor.workspace.clips.push_back (clip);
    }

    bool waitForEstimate()
    {
        return testing::pumpUntil ([this]
        {
            const auto key = lastContextKey();
            return key.isObject() && ! (bool) key["detecting"];
        }, 20000);
    }
};

TEST_F (EditorKeyDetection, DetectEstimatesTheKeyOfTheContext)
{
    processor.workspace.contextKey.root = "C";   // the user's, replaced by detect
    open();

    page.dispatch ("detectContextKey", {});
    EXPECT_TRUE ((bool) lastContextKey()["detecting"]);
    ASSERT_TRUE (waitForEstimate());

    const auto key = lastContextKey();
    EXPECT_EQ (key["root"].toString(), "D");
    EXPECT_EQ (key["scale"].toString(), "minor");
    EXPECT_TRUE ((bool) key["estimated"]);
}

TEST_F (EditorKeyDetection, TheTimerDetectsOnceTheClipsChanged)
{
    processor.workspace.clipsChanged = true;
    open();

    ASSERT_TRUE (waitForEstimate());
    EXPECT_EQ (lastContextKey()["root"].toString(), "D");
    EXPECT_FALSE (processor.workspace.clipsChanged);
}

TEST_F (EditorKeyDetection, ClearingTheContextCancelsADetectionUnderWay)
{
    // How long a detection of this context takes here.
    open();
    const auto began = juce::Time::getMillisecondCounter();
    page.dispatch ("detectContextKey", {});
    ASSERT_TRUE (waitForEstimate());
    const auto detectionMs = (int) (juce::Time::getMillisecondCounter() - began);

    // The same again, the context cleared while it runs: its estimate never
    // lands, however long it is waited for.
    processor.workspace.contextKey = {};
    page.dispatch ("detectContextKey", {});
    ASSERT_TRUE (processor.workspace.contextKey.detecting);
    page.dispatch ("clearClips", {});

    EXPECT_FALSE (testing::pumpUntil ([this] { return processor.workspace.contextKey.root.isNotEmpty(); },
                                      3 * detectionMs + 500));
    EXPECT_EQ (lastContextKey()["root"].toString(), "");
    EXPECT_FALSE ((bool) lastContextKey()["detecting"]);
}

TEST_F (EditorKeyDetection, ClosingTheWindowMidDetectionLeavesItForTheNextEditor)
{
    open();
    page.dispatch ("detectContextKey", {});
    ASSERT_TRUE (processor.workspace.contextKey.detecting);

    editor.reset();
    EXPECT_FALSE (processor.workspace.contextKey.detecting);
    EXPECT_TRUE (processor.workspace.clipsChanged);

    // The next editor's timer detects again.
    page.sent.clear();
    open();
    ASSERT_TRUE (waitForEstimate());
    EXPECT_EQ (lastContextKey()["root"].toString(), "D");
}

} // namespace
} // namespace quill_ark
