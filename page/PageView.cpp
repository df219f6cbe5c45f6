/*
 * Routes events between the page and native code. Incoming ones are matched by name against the
 * listener list and run under guarded::run, which turns an exception into a false result; outgoing
 * ones pass through emit to the implementation's deliverToPage.
 */
#include "PageView.h"

#include "foundation/Guarded.h"

#include <algorithm>

namespace quill_ark
{

bool PageView::addListener (const juce::String& eventName, Handler handler, FailureAnswer answerFailure)
{
    for (const auto& listener : listeners)
        if (listener.name == eventName)
            return false;

    listeners.push_back ({ eventName, std::move (handler), std::move (answerFailure) });
    return true;
}

void PageView::orderListeners (const juce::StringArray& order)
{
    const auto rank = [&order] (const Listener& listener)
    {
        const auto index = order.indexOf (listener.name);
        // Unlisted names share the rank just past the last listed one: with three names in the
        // order they get 3, after 0 to 2. The stable sort then keeps their relative order.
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
            const auto what = "page event \"" + eventName + "\"";

            // The failure answer runs only if the handler threw, and is guarded too, since it may
            // throw as well. The event counts as handled either way.
            if (listener.handler != nullptr
                && ! guarded::run ("page", what, [&] { listener.handler (payload); })
                && listener.answerFailure != nullptr)
                guarded::run ("page", "the failure answer to " + what, [&] { listener.answerFailure (payload); });

            return true;
        }
    }

    return false;
}

void PageView::emit (const juce::String& eventName, const juce::var& payload)
{
    if (isPageVisible())
        deliverToPage (eventName, payload);
}

std::optional<PageResource> PageView::provideResource (const juce::String& path) const
{
    std::optional<PageResource> resource;

    // If the provider throws, resource is never assigned and stays empty, which the caller sees as
    // not found.
    if (resourceProvider != nullptr)
        guarded::run ("page", "resource " + path, [&] { resource = resourceProvider (path); });

    return resource;
}

void PageView::setInitialisationData (const juce::String& name, const juce::var& value)
{
    initialisationData.set (name, value);
}

void PageView::notifyPageLoaded() const
{
    if (onPageLoaded != nullptr)
        guarded::run ("page", "the page-loaded callback", onPageLoaded);
}

} // namespace quill_ark
