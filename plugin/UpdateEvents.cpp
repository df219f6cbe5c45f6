/*
 * Connects the page's update requests to the shared service and reports the service's state back
 * as "update". Both the page's request and a signalled rejection end in sendUpdateState(), whose
 * record of what it sent decides whether checkRejection() still has work to do.
 */
#include "UpdateEvents.h"

#include "foundation/RejectionLatch.h"

namespace quill_ark
{

UpdateEvents::UpdateEvents (PageView& pageView)
    : view (pageView)
{
}

void UpdateEvents::registerHandlers()
{
    view.addListener ("requestUpdate", [this] (const juce::var&) { sendUpdateState(); });
    view.addListener ("checkForUpdates", [this] (const juce::var&) { service->checkNow (true); });

    view.addListener ("downloadUpdate", [this] (const juce::var&)
    {
        // One copy serves the test and the launch, so both addresses come from the same state.
        const auto state = service->getState();
        UpdateService::launchUrl (state.downloadUrl.isNotEmpty() ? state.downloadUrl : state.webUrl);
    });

    view.addListener ("openReleaseNotes", [this] (const juce::var&) { UpdateService::launchUrl (service->getState().notesUrl); });
}

juce::var UpdateEvents::makePayload (const UpdateState& state)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("configured", state.configured);
    object->setProperty ("checking", state.checking);
    object->setProperty ("checked", state.checked);
    object->setProperty ("latestVersion", state.latestVersion);
    object->setProperty ("minimumVersion", state.minimumVersion);
    object->setProperty ("releaseDate", state.releaseDate);
    object->setProperty ("notesUrl", state.notesUrl);
    object->setProperty ("downloadUrl", state.downloadUrl);
    object->setProperty ("webUrl", state.webUrl);
    object->setProperty ("available", state.available);
    object->setProperty ("rejected", state.rejected);
    object->setProperty ("rejectedMessage", state.rejectedMessage);
    object->setProperty ("message", state.message);
    return juce::var (object);
}

void UpdateEvents::sendUpdateState()
{
    const auto state = service->getState();
    // Taken from the copy being sent; a later state without the rejection clears it again.
    rejectionSent = state.rejected;
    view.emit ("update", makePayload (state));
}

void UpdateEvents::checkRejection()
{
    if (rejectionSent || ! api::isRejectionSignalled())
        return;

    // While the state sent does not say rejected, the flag stays false and the next call asks
    // again.
    service->checkNow (true);
    sendUpdateState();
}

} // namespace quill_ark
