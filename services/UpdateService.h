#pragma once

#include "UpdateState.h"

#include "account/AuthService.h"
#include "foundation/ServiceThread.h"

#include <atomic>

namespace quill_ark
{

/** Learns whether a newer release is published (from the release manifest
    on the asset host) and whether the API still serves this version (one
    authenticated request at every sign-in; a refusal is latched by the
    HTTP client). One per process, shared by the editors through
    juce::SharedResourcePointer<UpdateService>; its work runs on the thread
    "Quillark updates", which sleeps until woken.

    Broadcasts a change (message thread) when a manifest check starts, ends
    or fails; readers take getState(). */
class UpdateService : public juce::ChangeBroadcaster,
                      private ServiceThread,
                      private juce::ChangeListener
{
public:
    /** Listens to the account service and starts the thread; asks the API
        at once when a user is signed in. Message thread. */
    UpdateService();

    /** Cancels the request in flight and waits for the thread. Message thread. */
    ~UpdateService() override;

    /** Asks for a manifest check (when a manifest address is set) and
        returns at once; several requests before the thread runs fold into
        one check. askedByUser only changes the log line. When the system
        will not start the thread, the check ends at once as a failed one
        ("Update check failed."); the next call tries again. Message
        thread. */
    void checkNow (bool askedByUser);

    /** A copy of the state; "rejected", "minimumVersion" and
        "rejectedMessage" always come from the HTTP client's refusal latch.
        Any thread. */
    UpdateState getState() const;

    /** Opens an address in the browser (https only); nothing for an empty
        one. Message thread. */
    static void launchUrl (const juce::String& url);

    /** The release manifest's address: the asset host followed by
        "/quillark/latest.json"; empty when no asset host is set. */
    static juce::String manifestUrl();

private:
    void runService() override;
    void answerWaitingAsFailed() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void askTheApi();
    void fetchManifest();
    void fail (const juce::String& message);

    juce::SharedResourcePointer<AuthService> account;

    mutable juce::CriticalSection lock;
    UpdateState state;
    const juce::String manifestAddress;

    std::atomic<bool> fetchRequested { false };
    std::atomic<bool> askApiRequested { false };
    std::atomic<bool> askedByUser { false };
    std::atomic<bool> hadToken { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateService)
};

} // namespace quill_ark
