#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quill_ark
{

/** One answer of the resource provider: the bytes the page receives and their
    Content-Type. The bytes are shared, never copied on their way to the
    page: an answer kept for the next request (a melody preview, up to some
    40 MB) goes out again as it lies. */
struct PageResource
{
    using Bytes = std::shared_ptr<const std::vector<std::byte>>;

    PageResource (std::vector<std::byte> bytes, juce::String type)
        : data (std::make_shared<const std::vector<std::byte>> (std::move (bytes))), mimeType (std::move (type))
    {
    }

    PageResource (Bytes shared, juce::String type)
        : data (shared != nullptr ? std::move (shared) : std::make_shared<const std::vector<std::byte>>()),
          mimeType (std::move (type))
    {
    }

    Bytes data; ///< never null
    juce::String mimeType;
};

/** The native side of the page bridge, independent of any web view.

    Handlers are registered by name, in order, before the page is shown; each
    runs on the message thread with the payload the page sent (void when it
    sent none). An exception never leaves a handler, the resource provider or
    the page-loaded callback: it is logged, the resource asked for is not
    found, and a handler registered with a failure answer has that answer
    sent (for events the page waits on). Native events go out through emit(), which drops them while
    the view is hidden: nothing is queued for later, the state pushes that run
    when a page loads make up for it.

    The real implementation hosts the page in a web view; tests use
    RecordingPageView. Every member is called on the message thread.
*/
class PageView
{
public:
    using Handler = std::function<void (const juce::var& payload)>;
    /** Tells the page that its event failed, when the page waits for an
        answer to it; gets the event's payload. */
    using FailureAnswer = std::function<void (const juce::var& payload)>;
    using ResourceProvider = std::function<std::optional<PageResource> (const juce::String& path)>;

    virtual ~PageView() = default;

    /** Registers a handler for a page event, and what to answer when it
        ends in an exception. Registration order is kept; a second handler
        for the same name is refused (returns false). */
    bool addListener (const juce::String& eventName, Handler handler, FailureAnswer answerFailure = {});

    /** Puts the registered events in the given order (the page's registry
        order); events it does not name follow, in their own order. */
    void orderListeners (const juce::StringArray& order);

    /** Names of the registered events, in registration order. */
    juce::StringArray getListenerNames() const;

    /** Runs the handler registered for the name (and its failure answer when
        it throws). Returns false when there is none (the event is dropped,
        as the page's unknown events are). */
    bool dispatch (const juce::String& eventName, const juce::var& payload) const;

    /** Sends a native event to the page while the view is visible; otherwise
        drops it. */
    void emit (const juce::String& eventName, const juce::var& payload);

    /** Answers the page's requests for its own files and the workspace's
        audio. The path starts with "/" and keeps its query string. */
    void setResourceProvider (ResourceProvider provider) { resourceProvider = std::move (provider); }
    std::optional<PageResource> provideResource (const juce::String& path) const;

    /** Called after every finished load of the page, reloads included. */
    std::function<void()> onPageLoaded;

    /** Values the page finds under window.__JUCE__.initialisationData. */
    void setInitialisationData (const juce::String& name, const juce::var& value);
    const juce::NamedValueSet& getInitialisationData() const noexcept { return initialisationData; }

    /** Whether emitted events currently reach the page. */
    virtual bool isPageVisible() const = 0;

protected:
    /** Hands one event to the page; only called while visible. */
    virtual void deliverToPage (const juce::String& eventName, const juce::var& payload) = 0;

    /** For implementations: report a finished load. */
    void notifyPageLoaded() const;

private:
    struct Listener
    {
        juce::String name;
        Handler handler;
        FailureAnswer answerFailure;
    };

    std::vector<Listener> listeners;
    ResourceProvider resourceProvider;
    juce::NamedValueSet initialisationData;
};

} // namespace quill_ark
