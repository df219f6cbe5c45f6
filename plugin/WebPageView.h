#pragma once

#include "page/PageView.h"
#include "HelperConnection.h"
#include "webview/WireFormat.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace quill_ark
{

/** The page view of the real editor: the page runs in the quillark-webview
    helper process (GTK and WebKitGTK never load into the host) and its window
    is embedded here over XEmbed.

    The helper starts the first time the view is showing on screen, never in
    the constructor: the editor may be built without a display. A helper that
    cannot start, that dies or that sends something malformed leaves a short
    message in the view; it is not restarted. Destroying the view closes the
    helper and reaps it.

    Every frame from the helper (page events, resource requests, page loads)
    is handled on the message thread (see HelperConnection). Every member is
    called on the message thread. */
class WebPageView final : public juce::Component,
                          public PageView,
                          private juce::Timer
{
public:
    WebPageView();
    ~WebPageView() override;

    /** Opens an address under the resource-provider root; any other address
        is refused (onNavigationRefused is told). Remembered until the helper
        runs. */
    void goToURL (const juce::String& address);

    /** Called with each address the page was kept from opening. */
    std::function<void (const juce::String& address)> onNavigationRefused;

    bool isPageVisible() const override;

    /** The message shown instead of the page; empty while the page shows. */
    juce::String getStatusMessage() const { return statusMessage; }

    /** Gives one request its answer (nothing: not found), at most once, on
        the message thread; dropped when the view has gone. */
    using ResourceAnswer = std::function<void (std::optional<PageResource>)>;

    /** Asked before the resource provider: takes a request whose answer is
        made on a worker, to answer it later (returns true), or leaves it to
        the resource provider (false, as when it throws). */
    std::function<bool (const juce::String& path, ResourceAnswer answer)> lateResourceProvider;

    /** The helper's process id while one runs, else -1. */
    int getHelperProcessId() const;

    /** When each step of showing the page first happened, on the clock of
        juce::Time::getMillisecondCounterHiRes(); 0 for a step not reached.
        The page reports its mount and its first drawn frame itself
        ("firstPaint", handled here and handed to no listener). */
    struct OpeningSteps
    {
        double helperStarted = 0.0;
        double windowReady = 0.0;        ///< the helper's window and web view exist
        double documentRequested = 0.0;  ///< the web process asked for the page
        double documentLoaded = 0.0;
        double appMounted = 0.0;
        double firstPaint = 0.0;
    };

    const OpeningSteps& getOpeningSteps() const noexcept { return opening; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    std::unique_ptr<HelperConnection> connection;

    /** The helper's window; until it maps, the page's background shows
        rather than JUCE's grey. */
    struct PageWindow final : public juce::XEmbedComponent
    {
        using juce::XEmbedComponent::XEmbedComponent;
        void paint (juce::Graphics& g) override;
    };

    std::unique_ptr<PageWindow> embedded;
    bool startAttempted = false;
    juce::String statusMessage;
    juce::String address;
    int zoomPerMille = 0;
    juce::Rectangle<float> lastDeviceArea;
    OpeningSteps opening;

    void deliverToPage (const juce::String& eventName, const juce::var& payload) override;
    void timerCallback() override;

    void startHelperWhenShowing();
    bool handle (const wire::Frame& frame);
    void answerResourceRequest (const std::string& requestId, const std::string& path);
    void sendResource (const std::string& requestId, std::optional<PageResource> resource);
    void dispatchPageEvent (const std::string& json);
    void noteFirstPaint (const juce::var& payload);
    void send (wire::MessageType type, const std::vector<std::string_view>& fields);
    void fail (const juce::String& reason);
    void shutDownHelper();
    juce::Rectangle<float> deviceArea() const;
    int currentZoomPerMille() const;
    juce::String initialisationDataJson() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebPageView)
};

} // namespace quill_ark
