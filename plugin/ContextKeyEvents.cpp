/*
 * Connects the page's key requests to the workspace's key and to its detection; both routes report
 * back through sendContextKey().
 */
#include "ContextKeyEvents.h"

namespace quill_ark
{

ContextKeyEvents::ContextKeyEvents (PageView& pageView, WorkspaceState& w, ContextKeyDetection::Estimate estimate)
    : view (pageView), workspace (w), detection (w, [this] { sendContextKey(); }, std::move (estimate))
{
}

void ContextKeyEvents::registerHandlers()
{
    view.addListener ("detectContextKey", [this] (const juce::var&) { startContextKeyDetection (true); });
    view.addListener ("setContextKey", [this] (const juce::var& payload) { setContextKey (payload); });
}

void ContextKeyEvents::sendContextKey()
{
    view.emit ("contextKey", context_key::toPayload (workspace.contextKey));
}

void ContextKeyEvents::setContextKey (const juce::var& payload)
{
    // The key is stored first, so the page receives what the workspace now holds rather than an
    // echo of its own payload.
    context_key::setByUser (workspace.contextKey, payload);
    sendContextKey();
}

} // namespace quill_ark
