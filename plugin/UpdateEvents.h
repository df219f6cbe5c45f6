#pragma once

#include "page/PageView.h"

#include "services/UpdateService.h"

namespace quill_ark
{

/** The page's update events ("requestUpdate", "checkForUpdates",
    "downloadUpdate", "openReleaseNotes") and the "update" state sent back.

    The editor owns one: it holds the process's shared UpdateService for the
    editor's life, registers the handlers with the page view, and calls
    sendUpdateState() from its change listener (add it with
    getService().addChangeListener), when it becomes visible and from its
    full state pushes. Every member runs on the message thread.

    It also passes on the HTTP client's refusal of this version: the editor's
    timer calls checkRejection(), which reads the latch's flag (lock-free)
    and, until "update" has said so, starts a check and sends "update", so
    the page shows its update-required screen within a tick. */
class UpdateEvents
{
public:
    explicit UpdateEvents (PageView& view);

    /** Registers the four page events with the view, in the order above. */
    void registerHandlers();

    /** Sends "update" with the current state (dropped while the page is
        hidden) and remembers whether it said "rejected". */
    void sendUpdateState();

    /** The timer's step: when the client was refused and the last "update"
        did not say so, asks for a check and sends "update". */
    void checkRejection();

    /** Whether the last "update" sent said "rejected". */
    bool hasSentRejection() const noexcept { return rejectionSent; }

    /** The shared update service this object holds. */
    UpdateService& getService() noexcept { return *service; }

    /** The "update" payload of a state, keys in the page's order. */
    static juce::var makePayload (const UpdateState& state);

private:
    PageView& view;
    juce::SharedResourcePointer<UpdateService> service;
    bool rejectionSent = false;

    JUCE_DECLARE_NON_COPYABLE (UpdateEvents)
};

} // namespace quill_ark
