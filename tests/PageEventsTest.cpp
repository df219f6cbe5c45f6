/*
 * Checks how a page view's listeners are brought into line with the fixed list of page events.
 * Groups register their own handlers first; completing the registry then adds placeholders for the
 * missing names and sorts the whole. A recording view stands in for the page and a log capture
 * shows which names were reported. Dispatching afterwards tells real handlers from placeholders.
 */
#include "plugin/PageEvents.h"
#include "plugin/RecordingPageView.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{

TEST (PageEvents, TheRegistryIsCompletedWithPlaceholdersAndPutInOrder)
{
    // Must exist before the registry is completed, since the missing handlers are reported during
    // that call.
    testing::LogCapture log (log::warn);
    RecordingPageView view;
    int captures = 0;
    // Registered in the opposite order to the registry, where "capture" comes seventh and
    // "requestState" last, so the order check below shows that sorting took place.
    view.addListener ("requestState", [] (const juce::var&) {});
    view.addListener ("capture", [&captures] (const juce::var&) { ++captures; });

    page_events::completeRegistry (view);

    EXPECT_EQ (view.getListenerNames(), page_events::registryOrder());
    EXPECT_TRUE (log.contains ("page event \"trimClip\" has no handler"));
    EXPECT_FALSE (log.contains ("page event \"capture\" has no handler"));
    // Written out in full so that a change of order or name in registryOrder() fails here; the
    // check above compares the view with that same function and would follow the change.
    const juce::StringArray expected {
        "dragHandles", "dropZones", "externalDragHover", "revealFiles", "generatedToContext", "importFiles",
        "capture", "captureMelody", "importReferences", "removeReference", "trimReference", "clearReferences",
        "importMelody", "removeMelody", "setMelodySettings", "cancelMelodyPreview", "signIn", "cancelSignIn", "signOut",
        "openVerificationUrl", "detectContextKey", "setContextKey", "setContextRange", "requestBilling",
        "requestTokenBalance", "estimateTokens", "subscribe", "confirmSubscriptionChange", "checkCoupon",
        "buyTokens", "openPaymentPage", "openBillingPortal", "cancelSubscription", "cancelIncompleteSubscription", "trimClip",
        "setLanguage", "removeClip", "clearClips", "loadPreset", "setPresetOptions", "refreshPresets", "generate",
        "recoverGeneration", "log", "setLogLevel", "revealLogs", "saveDiagnostics", "requestDiagnostics",
        "requestUpdate", "checkForUpdates", "downloadUpdate", "openReleaseNotes", "resolveStems", "downloadStems",
        "libraryPage", "setLiked", "setPromptDraft", "setOutputSets", "setLayout", "requestState"
    };
    EXPECT_EQ (expected.size(), 60);
    EXPECT_EQ (page_events::registryOrder(), expected);

    // The group's own handler stays; a placeholder only warns.
    EXPECT_TRUE (view.dispatch ("capture", {}));
    EXPECT_EQ (captures, 1);
    // A placeholder counts as a listener, so dispatch still returns true although nothing but a
    // warning results.
    EXPECT_TRUE (view.dispatch ("trimClip", {}));
    EXPECT_TRUE (log.contains ("page event \"trimClip\" is not handled yet"));

    // This event stays silent throughout: the capture also covers the completion step, so neither
    // a missing handler nor this dispatch may have logged its name.
    EXPECT_TRUE (view.dispatch ("externalDragHover", juce::var ("anything")));
    EXPECT_FALSE (log.contains ("externalDragHover"));
    EXPECT_FALSE (view.dispatch ("downloadContext", {})); // the page's web mode only
    EXPECT_TRUE (view.sent.empty());
}

TEST (PageEvents, EventsNotInTheRegistryFollowInTheirOwnOrder)
{
    RecordingPageView view;
    view.addListener ("zeta", [] (const juce::var&) {});
    view.addListener ("alpha", [] (const juce::var&) {});
    view.addListener ("setLayout", [] (const juce::var&) {});
    // Names in the given order move to the front and the rest keep the order of registration.
    // "zeta" before "alpha" rules out an alphabetical sort.
    view.orderListeners ({ "setLayout" });
    EXPECT_EQ (view.getListenerNames(), juce::StringArray ({ "setLayout", "zeta", "alpha" }));
}

} // namespace
} // namespace quill_ark
