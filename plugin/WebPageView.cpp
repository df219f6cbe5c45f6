#include "WebPageView.h"

#include "XErrorTrap.h"
#include "page/PageAddress.h"

#include "foundation/Guarded.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/Utf8Text.h"


namespace quill_ark
{

namespace
{
    const juce::Colour pageBackground (0xff15191c);

    std::string toUtf8 (const juce::String& text)
    {
        return text.toStdString();
    }

    double now()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }

    void noteStep (double& step)
    {
        if (step == 0.0)
            step = now();
    }

    bool developerToolsWanted()
    {
       #if JUCE_DEBUG
        const auto* wanted = std::getenv ("QUILLARK_WEBVIEW_DEVTOOLS");
        return wanted != nullptr && std::string (wanted) == "1";
       #else
        return false;
       #endif
    }
}

WebPageView::WebPageView()
{
    setOpaque (true);
    setWantsKeyboardFocus (false);

    // Cheap checks only (no display is touched): whether the view has come
    // on screen, and whether the host changed the scale.
    startTimer (250);
}

WebPageView::~WebPageView()
{
    stopTimer();
    shutDownHelper();
}

void WebPageView::goToURL (const juce::String& newAddress)
{
    if (! page_address::isInsideRoot (toUtf8 (newAddress)))
    {
        if (onNavigationRefused != nullptr)
            onNavigationRefused (newAddress);

        return;
    }

    address = newAddress;

    if (embedded != nullptr)
        send (wire::MessageType::navigate, { toUtf8 (address) });
}

bool WebPageView::isPageVisible() const
{
    return isVisible() && connection != nullptr;
}

int WebPageView::getHelperProcessId() const
{
    return connection != nullptr ? connection->getProcessId() : -1;
}

void WebPageView::paint (juce::Graphics& g)
{
    g.fillAll (pageBackground);

    if (statusMessage.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffb3bdc6));
        g.setFont (14.0f);
        g.drawFittedText (statusMessage, getLocalBounds().reduced (24), juce::Justification::centred, 4);
    }
}

void WebPageView::PageWindow::paint (juce::Graphics& g)
{
    g.fillAll (pageBackground);
}

void WebPageView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());

    timerCallback();
}

void WebPageView::visibilityChanged()
{
    startHelperWhenShowing();
}

void WebPageView::parentHierarchyChanged()
{
    startHelperWhenShowing();
}

void WebPageView::timerCallback()
{
    startHelperWhenShowing();

    if (embedded == nullptr)
        return;

    // A new scale leaves the view's own bounds as they were, so the embedded
    // window is not resized to its new pixel size by itself.
    if (const auto area = deviceArea(); area != lastDeviceArea)
    {
        lastDeviceArea = area;
        embedded->updateEmbeddedBounds();
    }

    if (const auto zoom = currentZoomPerMille(); zoom != zoomPerMille)
    {
        zoomPerMille = zoom;
        send (wire::MessageType::setZoom, { std::to_string (zoom) });
    }
}

void WebPageView::startHelperWhenShowing()
{
    if (startAttempted || ! isShowing() || getPeer() == nullptr)
        return;

    startAttempted = true;
    juce::String error;
    connection = HelperConnection::start (HelperProcess::locateHelper(), error);

    if (connection == nullptr)
    {
        fail (error);
        return;
    }

    noteStep (opening.helperStarted);
    connection->onFrame = [this] (const wire::Frame& frame) { return handle (frame); };
    connection->onFailure = [this] (const juce::String& reason) { fail (reason); };

    statusMessage = "Loading the page...";
    repaint();

    zoomPerMille = currentZoomPerMille();
    send (wire::MessageType::init, { toUtf8 (initialisationDataJson()),
                                     toUtf8 (address),
                                     developerToolsWanted() ? "1" : "0",
                                     std::to_string (zoomPerMille) });
}

juce::String WebPageView::initialisationDataJson() const
{
    // The page finds every value as a one-element list.
    auto* object = new juce::DynamicObject();

    for (const auto& item : getInitialisationData())
        object->setProperty (item.name, juce::Array<juce::var> { item.value });

    return juce::JSON::toString (juce::var (object), true);
}

juce::Rectangle<float> WebPageView::deviceArea() const
{
    // The same sum the embedding does: the view's area in its window, in
    // device pixels.
    auto* peer = getPeer();

    if (peer == nullptr)
        return {};

    return peer->getComponent().getLocalArea (this, getLocalBounds().toFloat())
         * (float) peer->getPlatformScaleFactor()
         * peer->getComponent().getDesktopScaleFactor();
}

int WebPageView::currentZoomPerMille() const
{
    // The embedded window is sized in device pixels; zooming the page by the
    // same factor keeps one CSS pixel equal to one of the editor's pixels.
    if (getWidth() <= 0 || getPeer() == nullptr)
        return 1000;

    const auto scale = deviceArea().getWidth() / (float) getWidth();
    return juce::jlimit (250, 8000, juce::roundToInt (scale * 1000.0f));
}

bool WebPageView::handle (const wire::Frame& frame)
{
    switch (frame.type)
    {
        case wire::MessageType::ready:
        {
            const auto windowId = wire::parseUnsigned (frame.fields[0]);

            if (! windowId.has_value() || *windowId == 0 || embedded != nullptr)
            {
                fail ("The page viewer sent something unreadable.");
                return false;
            }

            noteStep (opening.windowReady);
            statusMessage.clear();
            embedded = std::make_unique<PageWindow> (static_cast<unsigned long> (*windowId), true, false);
            addAndMakeVisible (*embedded);
            embedded->setBounds (getLocalBounds());
            repaint();
            return true;
        }

        case wire::MessageType::pageEvent:
            dispatchPageEvent (frame.fields[0]);
            return true;

        case wire::MessageType::resourceRequest:
            answerResourceRequest (frame.fields[0], frame.fields[1]);
            return true;

        case wire::MessageType::pageLoaded:
            noteStep (opening.documentLoaded);
            notifyPageLoaded();
            return true;

        case wire::MessageType::navigationRefused:
            if (onNavigationRefused != nullptr)
                onNavigationRefused (utf8::toString (frame.fields[0]));
            return true;

        case wire::MessageType::failure:
            fail ("The page could not be shown: " + utf8::toString (frame.fields[0]));
            return false;

        case wire::MessageType::init:
        case wire::MessageType::navigate:
        case wire::MessageType::emit:
        case wire::MessageType::resourceResponse:
        case wire::MessageType::setZoom:
            break;
    }

    // A message meant for the helper coming back means the stream is out of
    // step.
    fail ("The page viewer sent something unreadable.");
    return false;
}

void WebPageView::dispatchPageEvent (const std::string& json)
{
    const auto message = json::parse (utf8::toString (json), "a page event");
    const auto name = message.getProperty ("eventId", {});

    if (! name.isString())
        return;

    if (name.toString() == "firstPaint")
    {
        noteFirstPaint (message.getProperty ("payload", {}));
        return;
    }

    dispatch (name.toString(), message.getProperty ("payload", {}));
}

void WebPageView::noteFirstPaint (const juce::var& payload)
{
    if (opening.firstPaint != 0.0)
        return;

    opening.firstPaint = now();

    // The page's times are its own (milliseconds of its life); their
    // difference places the mount on this clock.
    const auto mountedAt = payload.getProperty ("mountedAt", {});
    const auto paintedAt = payload.getProperty ("paintedAt", {});

    const auto isNumber = [] (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); };

    if (isNumber (mountedAt) && isNumber (paintedAt))
        opening.appMounted = opening.firstPaint - juce::jmax (0.0, (double) paintedAt - (double) mountedAt);

    if (log::isEnabled (log::debug))
        log::write (log::debug, "page", "page on screen " + juce::String (juce::roundToInt (opening.firstPaint - opening.helperStarted))
                                            + " ms after its helper started");
}

void WebPageView::answerResourceRequest (const std::string& requestId, const std::string& path)
{
    noteStep (opening.documentRequested);
    const auto pathText = utf8::toString (path);
    const juce::Component::SafePointer<WebPageView> self (this);

    // The helper keeps the request open until its answer comes, and drops
    // an answer to a request it no longer holds.
    const auto later = [self, requestId] (std::optional<PageResource> resource)
    {
        if (self != nullptr)
            self->sendResource (requestId, std::move (resource));
    };

    bool taken = false;

    if (lateResourceProvider != nullptr)
        guarded::run ("page", "resource " + pathText, [&] { taken = lateResourceProvider (pathText, later); });

    if (! taken)
        sendResource (requestId, provideResource (pathText));
}

void WebPageView::sendResource (const std::string& requestId, std::optional<PageResource> resource)
{
    if (! resource.has_value())
    {
        send (wire::MessageType::resourceResponse, { requestId, "404", "text/plain", "Not found" });
        return;
    }

    const auto mimeType = resource->mimeType.isNotEmpty() ? toUtf8 (resource->mimeType)
                                                          : std::string ("application/octet-stream");

    if (resource->data->size() + requestId.size() + mimeType.size() + 64 > wire::maxBodyToHelper)
    {
        send (wire::MessageType::resourceResponse, { requestId, "500", "text/plain", "Too large" });
        return;
    }

    // The answer's bytes go out from where they lie, never copied on this
    // thread (a melody preview can be 40 MB).
    if (connection != nullptr)
        connection->sendWithBody (wire::MessageType::resourceResponse, { requestId, "200", mimeType }, std::move (resource->data));
}

void WebPageView::deliverToPage (const juce::String& eventName, const juce::var& payload)
{
    send (wire::MessageType::emit, { toUtf8 (eventName), toUtf8 (juce::JSON::toString (payload, true)) });
}

void WebPageView::send (wire::MessageType type, const std::vector<std::string_view>& fields)
{
    if (connection != nullptr)
        connection->send (type, fields);
}

void WebPageView::fail (const juce::String& reason)
{
    shutDownHelper();
    statusMessage = reason;
    repaint();
}

void WebPageView::shutDownHelper()
{
    // The embedded window goes first, while its owner normally still exists;
    // when the helper died its window is gone and X answers with errors
    // (JUCE syncs before returning, so they all arrive inside the trap).
    if (embedded != nullptr)
    {
        ScopedXErrorTrap trap;
        embedded.reset();
    }

    connection.reset();
}

} // namespace quill_ark
