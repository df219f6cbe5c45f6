/*
 * Fills the gaps in a page view's list of event handlers and then puts that list in one fixed
 * order. The editor's own handlers have to be registered before completeRegistry runs:
 * PageView::addListener refuses a name that is already taken, so a handler added later would lose
 * to the logging one put in here.
 */
#include "PageEvents.h"

#include "foundation/Log.h"

namespace quill_ark::page_events
{

const juce::StringArray& registryOrder()
{
    static const juce::StringArray order {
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

    return order;
}

void completeRegistry (PageView& view)
{
    // The page reports a drag hovering over it; nothing here needs it.
    view.addListener ("externalDragHover", [] (const juce::var&) {});

    // Taken after externalDragHover is added, so that event counts as handled and gets neither the
    // warning nor the logging handler.
    const auto registered = view.getListenerNames();

    for (const auto& name : registryOrder())
    {
        if (registered.contains (name))
            continue;

        if (log::isEnabled (log::Level::warn))
            log::write (log::Level::warn, "editor", "page event \"" + name + "\" has no handler");

        // The name is copied into the handler because the handler runs long after this loop has
        // finished.
        view.addListener (name, [name] (const juce::var&)
        {
            if (log::isEnabled (log::Level::warn))
                log::write (log::Level::warn, "editor", "page event \"" + name + "\" is not handled yet");
        });
    }

    // Sorting comes last, so the handlers just added take their places too. Names outside the list
    // go to the end in the order they were registered.
    view.orderListeners (registryOrder());
}

} // namespace quill_ark::page_events
