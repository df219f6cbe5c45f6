/*
 * Builds the web view on the init frame and then translates between frames and WebKit. Frames
 * arrive in handle, which loads addresses, runs scripts in the page, sets the zoom or completes a
 * scheme request; WebKit's signals reach the static callbacks, several of which send frames back.
 * A request for the juce scheme waits in pendingRequests under its id until answer finds it. When
 * the plug is destroyed, plug and view become null but initialised stays true, which is how handle
 * tells a page that has gone from one never made.
 */
#include "PageHost.h"

#include "page/PageAddress.h"
#include "../ScriptText.h"

#include <gtk/gtkx.h>
#include <libsoup/soup.h>

#include <cstdio>

namespace quill_ark
{

namespace
{
    constexpr const char* messageHandlerName = "quillarkBridge";

    std::string uriOf (WebKitURISchemeRequest* request)
    {
        const auto* uri = webkit_uri_scheme_request_get_uri (request);
        return uri != nullptr ? uri : "";
    }

    void useDarkTheme()
    {
        if (auto* settings = gtk_settings_get_default())
            g_object_set (settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
}

PageHost::PageHost (HelperChannel& channelToUse) : channel (channelToUse) {}

PageHost::~PageHost()
{
   #if QUILLARK_TEST_HOOKS
    testDriver.reset();   // before the view it drives
   #endif

    // Requests still unanswered hold the reference taken in schemeRequest; it is dropped here
    // without finishing them.
    for (auto& [id, request] : pendingRequests)
        g_object_unref (request);

    if (plug != nullptr)
    {
        // Otherwise destroying the plug would run plugDestroyed from inside this destructor and
        // quit a main loop that is no longer running.
        g_signal_handlers_disconnect_by_data (plug, this);
        gtk_widget_destroy (plug);
    }
}

bool PageHost::handle (const wire::Frame& frame)
{
    using wire::MessageType;

    // A second init gives false, because initialise sets the flag first and nothing clears it.
    if (frame.type == MessageType::init)
        return ! initialised && initialise (frame);

    // Before init a frame is out of place and gives false; after plugDestroyed it is merely late,
    // so it is dropped and gives true.
    if (view == nullptr)
        return plug == nullptr && initialised;

    switch (frame.type)
    {
        case MessageType::navigate:
            // The plug-in checks this too; the helper does not rely on it.
            if (page_address::isInsideRoot (frame.fields[0]))
                webkit_web_view_load_uri (view, frame.fields[0].c_str());
            else
                channel.send (MessageType::navigationRefused, { frame.fields[0] });
            return true;

        case MessageType::emit:
        {
            const auto script = script::emitCall (frame.fields[0], frame.fields[1]);
            webkit_web_view_evaluate_javascript (view, script.c_str(), static_cast<gssize> (script.size()),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            return true;
        }

        case MessageType::resourceResponse:
            answer (frame);
            return true;

        case MessageType::setZoom:
            setZoom (frame.fields[0]);
            return true;

        default:
            return false;
    }
}

// Uses four fields in a fixed order: the initialisation data, the first address (may be empty),
// "1" for developer tools, and the zoom in thousandths. The callbacks are connected before the
// first load starts, so that load passes through decidePolicy and schemeRequest like later ones.
// False means the ready frame could not be sent.
bool PageHost::initialise (const wire::Frame& frame)
{
    initialised = true;
    const auto& initialisationData = frame.fields[0];
    const bool developerTools = frame.fields[2] == "1";

    useDarkTheme();

    // An ephemeral context keeps cookies, cache and storage in memory, not on disk.
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, "juce", schemeRequest, this, nullptr);
    g_signal_connect (context, "download-started", G_CALLBACK (downloadStarted), this);

    auto* security = webkit_web_context_get_security_manager (context);
    // A custom scheme has neither property by default: the first keeps juce addresses from
    // counting as insecure content, the second lets CORS requests reach them.
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    auto* content = webkit_user_content_manager_new();
    // The handler's name is the signal's detail; connecting before registering it means that no
    // early message is missed.
    g_signal_connect (content, (std::string ("script-message-received::") + messageHandlerName).c_str(),
                      G_CALLBACK (scriptMessage), this);
    webkit_user_content_manager_register_script_message_handler (content, messageHandlerName);

    const auto bridge = script::bridgeSource (initialisationData, messageHandlerName);
    // Runs before the page's own scripts, which can therefore rely on the bridge, and in the top
    // frame only.
    auto* userScript = webkit_user_script_new (bridge.c_str(),
                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script (content, userScript);
    webkit_user_script_unref (userScript);

    // A new widget's reference is floating and gtk_container_add below makes it the plug's, so
    // view is a borrowed pointer that is valid as long as the plug.
    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                          "web-context", context,
                                          "user-content-manager", content,
                                          nullptr));
    g_object_unref (context);
    g_object_unref (content);

    auto* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_enable_developer_extras (settings, developerTools);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, developerTools);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);

    // The page's own background, so nothing flashes white before it paints.
    const GdkRGBA background { 0x15 / 255.0, 0x19 / 255.0, 0x1c / 255.0, 1.0 };
    webkit_web_view_set_background_color (view, &background);

    g_signal_connect (view, "decide-policy", G_CALLBACK (decidePolicy), this);
    g_signal_connect (view, "create", G_CALLBACK (createWebView), this);
    g_signal_connect (view, "permission-request", G_CALLBACK (permissionRequest), this);
    g_signal_connect (view, "load-changed", G_CALLBACK (loadChanged), this);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (webProcessTerminated), this);

    setZoom (frame.fields[3]);

    // Files dragged over the page land on the plug-in's own drop zones, not
    // in the web view.
    gtk_drag_dest_unset (GTK_WIDGET (view));

    // The web process starts and fetches the page while the window below is
    // made, reported and embedded: loading needs none of that.
    if (! frame.fields[1].empty())
        webkit_web_view_load_uri (view, frame.fields[1].c_str());

    plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));

    // GTK destroys a plug whose embedder let go of it: the plug-in is done
    // with the page, so the helper is too.
    g_signal_connect (plug, "destroy", G_CALLBACK (plugDestroyed), this);
    gtk_widget_show_all (plug);

   #if QUILLARK_TEST_HOOKS
    testDriver = TestDriver::startIfRequested (view);
   #endif

    const auto windowId = static_cast<unsigned long long> (gtk_plug_get_id (GTK_PLUG (plug)));

    return channel.send (wire::MessageType::ready, { std::to_string (windowId) });
}

// "1250" gives a zoom level of 1.25. The limits are 0.25 and 8.0; for "100", or text that is not a
// number, the view keeps the level it had.
void PageHost::setZoom (const std::string& perMille)
{
    const auto value = wire::parseUnsigned (perMille);

    // Anything outside a sane range is ignored rather than trusted.
    if (value.has_value() && *value >= 250 && *value <= 8000)
        webkit_web_view_set_zoom_level (view, static_cast<double> (*value) / 1000.0);
}

// First half of a resource request: it is stored under a fresh id, sent to the plug-in and left
// open, as WebKit allows it to be finished after this callback returns. The second half is answer.
void PageHost::schemeRequest (WebKitURISchemeRequest* request, gpointer selfPointer)
{
    auto& self = *static_cast<PageHost*> (selfPointer);

    // WebKit's path for the request lacks the query; the full address has it.
    const auto path = page_address::providerPathFor (uriOf (request));

    if (! path.has_value())
    {
        finish (request, 404, "text/plain", "Not found");
        return;
    }

    const auto id = self.nextRequestId++;
    // This reference belongs to the entry in pendingRequests and is released when the entry goes:
    // below if sending fails, in answer, or in the destructor.
    g_object_ref (request);
    self.pendingRequests[id] = request;

    if (! self.channel.send (wire::MessageType::resourceRequest, { std::to_string (id), *path }))
    {
        // No answer can come for a frame that was not sent, so the request is finished now instead
        // of leaving the page waiting.
        self.pendingRequests.erase (id);
        finish (request, 503, "text/plain", "Unavailable");
        g_object_unref (request);
    }
}

// Second half of a resource request: the fields are id, status, MIME type and body. An id that is
// unreadable or not pending is ignored, so a repeated answer has no effect, the first one having
// removed the entry.
void PageHost::answer (const wire::Frame& frame)
{
    const auto id = wire::parseUnsigned (frame.fields[0]);
    const auto status = wire::parseUnsigned (frame.fields[1]);

    if (! id.has_value())
        return;

    const auto found = pendingRequests.find (*id);

    if (found == pendingRequests.end())
        return;

    auto* request = found->second;
    pendingRequests.erase (found);

    // "404" is passed on as it is, while "700", "99" or unreadable text become 500.
    const auto code = status.has_value() && *status >= 100 && *status <= 599 ? static_cast<int> (*status) : 500;
    finish (request, code, frame.fields[2], frame.fields[3]);
    g_object_unref (request);
}

// Completes a request from memory, both for the plug-in's answers and for the helper's own 404 and
// 503. The caller keeps its reference to the request and releases it afterwards.
void PageHost::finish (WebKitURISchemeRequest* request, int status, const std::string& mimeType, std::string body)
{
    const auto size = static_cast<gint64> (body.size());
    // Copies the body, because WebKit may read the stream after this call, and the string with it,
    // has ended.
    auto* bytes = g_bytes_new (body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    g_bytes_unref (bytes);

    auto* response = webkit_uri_scheme_response_new (stream, size);
    g_object_unref (stream);

    webkit_uri_scheme_response_set_status (response, static_cast<guint> (status), soup_status_get_phrase (static_cast<guint> (status)));
    webkit_uri_scheme_response_set_content_type (response, mimeType.c_str());

    // Without the header fetch() sees no Content-Type at all.
    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Type", mimeType.c_str());
    soup_message_headers_append (headers, "Content-Length", std::to_string (size).c_str());
    soup_message_headers_append (headers, "Cache-Control", "no-store");
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers (response, headers);

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
}

void PageHost::scriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer selfPointer)
{
    auto& self = *static_cast<PageHost*> (selfPointer);
    auto* value = webkit_javascript_result_get_js_value (result);

    // The page can post values of other types; they are dropped without a reply.
    if (value == nullptr || ! jsc_value_is_string (value))
        return;

    auto* text = jsc_value_to_string (value);
    self.channel.send (wire::MessageType::pageEvent, { text });
    g_free (text);
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to the default, which goes
// ahead. The navigation check also covers links and scripts in the page, which never pass through
// handle.
gboolean PageHost::decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer selfPointer)
{
    auto& self = *static_cast<PageHost*> (selfPointer);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    // Anything the view cannot show would be saved to disk instead.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    {
        if (webkit_response_policy_decision_is_mime_type_supported (WEBKIT_RESPONSE_POLICY_DECISION (decision)))
            return FALSE;

        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    auto* navigation = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    auto* request = webkit_navigation_action_get_request (navigation);
    const auto* uri = webkit_uri_request_get_uri (request);
    const std::string address = uri != nullptr ? uri : "";

    if (page_address::isInsideRoot (address))
        return FALSE;

    webkit_policy_decision_ignore (decision);
    self.channel.send (wire::MessageType::navigationRefused, { address });
    return TRUE;
}

void PageHost::downloadStarted (WebKitWebContext*, WebKitDownload* download, gpointer)
{
    // The page never saves files itself (links with a download attribute
    // included): the plug-in saves what the user asks for.
    webkit_download_cancel (download);
}

GtkWidget* PageHost::createWebView (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    // Null means that no view is made for window.open() and the like.
    return nullptr;
}

gboolean PageHost::permissionRequest (WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny (request);
    return TRUE;
}

// WebKit also reports a load as finished after an error, so pageLoaded alone does not prove that
// the page arrived.
void PageHost::loadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer selfPointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;

    const auto* uri = webkit_web_view_get_uri (view);
    static_cast<PageHost*> (selfPointer)->channel.send (wire::MessageType::pageLoaded, { uri != nullptr ? uri : "" });
}

void PageHost::plugDestroyed (GtkWidget*, gpointer selfPointer)
{
    auto& self = *static_cast<PageHost*> (selfPointer);
    // The view is the plug's child and goes with it. Clearing both pointers keeps the destructor
    // from destroying the plug again and makes handle drop later frames.
    self.plug = nullptr;
    self.view = nullptr;
   #if QUILLARK_TEST_HOOKS
    self.testDriver.reset();
   #endif
    gtk_main_quit();
}

void PageHost::webProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer selfPointer)
{
    auto& self = *static_cast<PageHost*> (selfPointer);

    // A page that keeps crashing its process is not reloaded for ever.
    if (++self.crashes > 3)
    {
        self.channel.send (wire::MessageType::failure, { "the page keeps stopping" });
        gtk_main_quit();
        return;
    }

    std::fprintf (stderr, "quillark-webview: the page's process ended; reloading\n");
    webkit_web_view_reload (view);
}

} // namespace quill_ark
