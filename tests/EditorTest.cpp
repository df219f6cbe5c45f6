#include "plugin/PluginEditor.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{

// The editor must build without a display (hosts build it headless to
// describe the plug-in) and, once built, answer every page event it knows.
TEST (Editor, BuildsWithoutShowingAndRegistersThePageEventsInOrder)
{
    testing::LogCapture log (log::info);
    AudioPluginAudioProcessor processor;
    juce::StringArray names;
    {
        AudioPluginAudioProcessorEditor editor (processor);
        names = editor.getPageView().getListenerNames();
    }

    const juce::StringArray expected { "signIn", "cancelSignIn", "openVerificationUrl", "signOut",
                                       "requestBilling", "requestTokenBalance", "subscribe", "checkCoupon",
                                       "confirmSubscriptionChange", "buyTokens", "openBillingPortal",
                                       "cancelSubscription", "cancelIncompleteSubscription", "setLanguage",
                                       "log", "setLogLevel", "revealLogs", "saveDiagnostics",
                                       "requestDiagnostics", "resolveStems", "libraryPage", "setLiked", "requestUpdate",
                                       "checkForUpdates", "downloadUpdate", "openReleaseNotes", "requestState" };
    EXPECT_EQ (names, expected);
    EXPECT_TRUE (log.contains ("editor opened"));
    EXPECT_TRUE (log.contains ("editor closed"));
}

TEST (Editor, IsCreatedByTheProcessorForTheHost)
{
    AudioPluginAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1100);
    EXPECT_EQ (editor->getHeight(), 720);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
}

} // namespace
} // namespace quill_ark
