#pragma once

#include "HelperChannel.h"

#if QUILLARK_TEST_HOOKS
 #include "TestDriver.h"
#endif

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>

namespace quill_ark
{

/** The web view inside a GtkPlug, wired to the plug-in through the channel:
    the juce scheme is answered by the plug-in's resource provider, page
    events go out as frames and native events come in as frames. Created on
    the first "init" frame; everything runs on the GTK main thread. */
class PageHost
{
public:
    explicit PageHost (HelperChannel& channel);
    ~PageHost();

    /** Handles one frame from the plug-in. Returns false when the frame makes
        no sense in the current state (the helper then quits). */
    bool handle (const wire::Frame& frame);

private:
    HelperChannel& channel;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    bool initialised = false;
    int crashes = 0;
    std::uint64_t nextRequestId = 1;
    std::map<std::uint64_t, WebKitURISchemeRequest*> pendingRequests;

   #if QUILLARK_TEST_HOOKS
    std::unique_ptr<TestDriver> testDriver;
   #endif

    bool initialise (const wire::Frame& frame);
    void setZoom (const std::string& perMille);
    void answer (const wire::Frame& frame);

    static void schemeRequest (WebKitURISchemeRequest*, gpointer self);
    static void scriptMessage (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void downloadStarted (WebKitWebContext*, WebKitDownload*, gpointer);
    static GtkWidget* createWebView (WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean permissionRequest (WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void loadChanged (WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void plugDestroyed (GtkWidget*, gpointer self);
    static void webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    static void finish (WebKitURISchemeRequest* request, int status, const std::string& mimeType, std::string body);
};

} // namespace quill_ark
