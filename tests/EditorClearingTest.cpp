#include "support/AccountFixture.h"
#include "support/EditorFixture.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::pumpUntil;
using testing::Reply;

/** A signed-in user's editor with something in the workspace, so that
    signing out has something to clear. */
struct EditorSignOut : testing::SignedInEditor
{
    void SetUp() override
    {
        SignedInEditor::SetUp();
        open();
        page.dispatch ("setPromptDraft", juce::JSON::parse (R"({"prompt":"dusty drums"})"));
    }

    /** Signs out and waits until the editor has emptied the workspace. */
    void signOut()
    {
        auth().signOut();
        ASSERT_TRUE (pumpUntil ([this] { return processor.promptDraft.isVoid(); }));
    }

    static StemDownloader::Stem stem (const juce::String& id) { return { "stem://" + id, id, "s-1", "r-1" }; }

    /** The uris of the generated clips sent to the page. */
    juce::StringArray generatedUris() const
    {
        juce::StringArray uris;

        for (const auto& clip : page.sentNamed ("generatedClips"))
            uris.add (clip["uri"].toString());

        return uris;
    }
};

TEST_F (EditorSignOut, SigningOutForgetsTheGenerationRun)
{
    GenerationState run;
    run.phase = GenerationState::accepted;
    run.requestId = "req-1";
    run.websocketUrl = "ws://127.0.0.1:1/ws";
    run.dialog = { "d-1", "r-1", "s-1" };
    processor.generationService.setState (run);

    signOut();

    const auto after = processor.generationService.getState();
    EXPECT_EQ (after.phase, GenerationState::idle);
    EXPECT_EQ (after.dialog.uuid, "");
    EXPECT_EQ (after.websocketUrl, "");
    EXPECT_EQ (lastSent ("generation")["status"].toString(), "idle");
}

TEST_F (EditorSignOut, SigningOutDropsTheStemDownloadUnderWay)
{
    on ("POST", "/dialogs/dialog/stems/presigned-url", Reply::json (200, R"({"url":")" + server.url ("/s/slow.wav") + R"("})"));
    server.on ("GET", "/s/slow.wav", Reply::text (200, std::string (100000, 'x')).hangingAfterHeaders (10));
    processor.stemDownloader.enqueue ({ stem ("slow") });
    ASSERT_TRUE (pumpUntil ([this] { return requested ("/s/slow.wav"); }));

    signOut();

    // Whatever the download would have given ends with the connection; the
    // stem queued after it (its address refused) must be the only one to
    // come back.
    on ("POST", "/dialogs/dialog/stems/presigned-url", Reply::json (404, "{}"));
    server.releaseHangs();
    processor.stemDownloader.enqueue ({ stem ("after") });
    ASSERT_TRUE (pumpUntil ([this] { return generatedUris().contains ("stem://after"); }));
    EXPECT_EQ (generatedUris(), juce::StringArray { "stem://after" });
}

TEST_F (EditorSignOut, SigningOutCancelsTheCaptureAndDeletesItsFile)
{
    processor.prepareToPlay (48000.0, 128);
    const auto take = cache / "Capture 1.wav";
    ASSERT_EQ (processor.captureEngine.arm (take, 4.0, 8.0), "");
    ASSERT_EQ (processor.captureEngine.getState(), CaptureEngine::armed);

    signOut();

    EXPECT_EQ (processor.captureEngine.getState(), CaptureEngine::idle);
    EXPECT_FALSE (take.exists());
    processor.releaseResources();
}

using EditorClearContext = testing::EditorOver<testing::AccountAtHome>;

TEST_F (EditorClearContext, ClearingTheContextStopsAPresetLoad)
{
    server.on ("GET", "/web/quillark/presets/slow.wav", Reply::text (200, "slow").withDelay (300));
    open();
    page.dispatch ("loadPreset", juce::JSON::parse (R"({"root":"J","scale":"minor","context":["slow.wav"],"melody":[],"references":[]})"));
    ASSERT_EQ (lastSent ("presetLoad")["status"].toString(), "loading");
    ASSERT_TRUE (pumpUntil ([this] { return requested ("/web/quillark/presets/slow.wav"); }));

    page.dispatch ("clearClips", {});
    EXPECT_EQ (lastSent ("presetLoad")["status"].toString(), "idle");

    // The file's answer comes and nothing of the preset is applied.
    EXPECT_FALSE (pumpUntil ([this] { return processor.workspace.contextKey.root.isNotEmpty() || ! processor.workspace.clips.empty(); }, 1500));
    EXPECT_EQ (lastSent ("presetLoad")["status"].toString(), "idle");
}

} // namespace
} // namespace quill_ark
