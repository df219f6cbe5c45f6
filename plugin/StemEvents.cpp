/*
 * Queues the page's batches of stem lookups on the resolver and emits what it resolves as "stems",
 * under the batch id the resolver reports.
 */
#include "StemEvents.h"

namespace quill_ark
{

StemEvents::StemEvents (PageView& pageView)
    : view (pageView)
{
    // The callback holds a weak reference instead of this, so it finds null once the object is
    // destroyed.
    const juce::WeakReference<StemEvents> weak (this);

    resolver.onResolved = [weak] (const juce::String& batchId, const juce::var& resolved)
    {
        if (auto* self = weak.get())
        {
            auto* payload = new juce::DynamicObject();
            payload->setProperty ("batchId", batchId);
            payload->setProperty ("resolved", resolved);
            self->view.emit ("stems", juce::var (payload));
        }
    };
}

void StemEvents::registerHandlers()
{
    // An empty list asks nothing: the page's own time-out ends its wait.
    view.addListener ("resolveStems", [this] (const juce::var& payload)
    {
        if (auto batch = StemResolver::batchFromPayload (payload))
            resolver.enqueue (std::move (*batch));
    });
}

} // namespace quill_ark
