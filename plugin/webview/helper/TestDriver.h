#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace quill_ark
{

/** Lets an end-to-end test drive the real page the way a user's clicks do:
    built only into test builds, and only active when the environment names
    a folder in QUILLARK_TEST_DRIVER_DIR. The helper then listens on the Unix
    socket "page-<pid>.sock" in that folder (mode 0600, removed on exit); each
    line a client sends is a script run in the page, and each answer is one
    line of JSON: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
    A script that returns a promise is awaited. GTK main thread only. */
class TestDriver
{
public:
    /** Starts listening when the environment asks for it; null otherwise. */
    static std::unique_ptr<TestDriver> startIfRequested (WebKitWebView* view);

    ~TestDriver();

private:
    explicit TestDriver (WebKitWebView* view);

    struct Connection;

    WebKitWebView* view;
    GSocketService* service = nullptr;
    std::string socketPath;

    static gboolean incoming (GSocketService*, GSocketConnection*, GObject*, gpointer self);
};

} // namespace quill_ark
