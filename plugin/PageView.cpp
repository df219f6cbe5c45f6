/*
 * Keeps the page's event handlers in a list and carries events in both directions. Names are
 * unique in the list, so dispatch can stop at the first match, and reordering never changes which
 * handler an event reaches.
 */
#include "PageView.h"

#include <algorithm>

namespace quill_ark
{

bool PageView::addListener (const juce::String& eventName, Handler handler)
{
    // The first registration wins: a second handler for the same name is dropped and the caller
    // gets false.
    for (const auto& listener : listeners)
        if (listener.name == eventName)
            return false;

    listeners.push_back ({ eventName, std::move (handler) });
    return true;
}

void PageView::orderListeners (const juce::StringArray& order)
{
    const auto rank = [&order] (const Listener& listener)
    {
        const auto index = order.indexOf (listener.name);
        // With three names in the order, a listener outside it ranks 3, behind ranks 0 to 2.
        return index < 0 ? order.size() : index;
    };

    std::stable_sort (listeners.begin(), listeners.end(),
                      [&rank] (const Listener& a, const Listener& b) { return rank (a) < rank (b); });
}

juce::StringArray PageView::getListenerNames() const
{
    juce::StringArray names;

    for (const auto& listener : listeners)
        names.add (listener.name);

    return names;
}

bool PageView::dispatch (const juce::String& eventName, const juce::var& payload) const
{
    for (const auto& listener : listeners)
    {
        if (listener.name == eventName)
        {
            // An event registered with an empty handler still counts as known, so true is
            // returned.
            if (listener.handler != nullptr)
                listener.handler (payload);

            return true;
        }
    }

    return false;
}

void PageView::emit (const juce::String& eventName, const juce::var& payload)
{
    // Events for a hidden page are dropped, not queued, so senders must send their state again
    // later.
    if (isPageVisible())
        deliverToPage (eventName, payload);
}

std::optional<PageResource> PageView::provideResource (const juce::String& path) const
{
    if (resourceProvider == nullptr)
        return std::nullopt;

    return resourceProvider (path);
}

void PageView::setInitialisationData (const juce::String& name, const juce::var& value)
{
    initialisationData.set (name, value);
}

void PageView::notifyPageLoaded() const
{
    if (onPageLoaded != nullptr)
        onPageLoaded();
}

} // namespace quill_ark
