/*
 * Serves test clients on a Unix socket from the main loop. Each accepted client gets a Connection
 * that goes round three asynchronous steps: readNext waits for a line, lineRead runs it in the
 * page, and scriptDone replies and calls readNext again. The next line is read only after the
 * reply, so one client has one script running at a time, while scripts of different clients can
 * overlap. A Connection owns itself and holds its own reference to the view, so it does not depend
 * on the TestDriver that accepted it.
 */
#include "TestDriver.h"

#include <gio/gunixsocketaddress.h>
#include <jsc/jsc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark
{

namespace
{
    // Null is encoded like an empty text. The result includes its quotes, so it can be joined into
    // a reply as it stands.
    std::string jsonString (const char* text)
    {
        // JSC's own encoder quotes and escapes for us.
        auto* context = jsc_context_new();
        auto* value = jsc_value_new_string (context, text != nullptr ? text : "");
        auto* json = jsc_value_to_json (value, 0);
        std::string result = json != nullptr ? json : "\"\"";
        g_free (json);
        g_object_unref (value);
        g_object_unref (context);
        return result;
    }
}

/** One client: reads scripts line by line and answers each in turn, so a
    test sees its answers in the order it asked. */
struct TestDriver::Connection
{
    WebKitWebView* view;
    GSocketConnection* socket;
    GDataInputStream* input;
    // Borrowed from socket, which keeps it alive, so the destructor releases only the other three.
    GOutputStream* output;

    Connection (WebKitWebView* viewToUse, GSocketConnection* connection)
        : view (viewToUse),
          socket (G_SOCKET_CONNECTION (g_object_ref (connection))),
          input (g_data_input_stream_new (g_io_stream_get_input_stream (G_IO_STREAM (connection)))),
          output (g_io_stream_get_output_stream (G_IO_STREAM (connection)))
    {
        g_object_ref (view);
    }

    ~Connection()
    {
        g_object_unref (input);
        g_object_unref (socket);
        g_object_unref (view);
    }

    void readNext()
    {
        g_data_input_stream_read_line_async (input, G_PRIORITY_DEFAULT, nullptr, lineRead, this);
    }

    void reply (const std::string& line)
    {
        const auto text = line + "\n";
        // The outcome is not looked at: when the client has gone, the next read yields no line and
        // ends the connection.
        g_output_stream_write_all (output, text.data(), text.size(), nullptr, nullptr, nullptr);
    }

    // Only a returned value reaches the client: the line "return 1 + 1" is answered with
    // {"ok":true,"value":2}, but "1 + 1" with "value":null.
    static void lineRead (GObject*, GAsyncResult* result, gpointer selfPointer)
    {
        auto* self = static_cast<Connection*> (selfPointer);
        gsize length = 0;
        char* line = g_data_input_stream_read_line_finish (self->input, result, &length, nullptr);

        // Null stands for a read error as well as for the end of the input. No other step is
        // pending at this point, so nothing else still uses self.
        if (line == nullptr)
        {
            delete self;   // the client closed the connection
            return;
        }

        // An async function body, so a test can await what the page does.
        const std::string body (line, length);
        g_free (line);
        webkit_web_view_call_async_javascript_function (self->view, body.c_str(), static_cast<gssize> (body.size()),
                                                        nullptr, nullptr, nullptr, nullptr, scriptDone, self);
    }

    static void scriptDone (GObject* source, GAsyncResult* result, gpointer selfPointer)
    {
        auto* self = static_cast<Connection*> (selfPointer);
        GError* error = nullptr;
        auto* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (source), result, &error);

        if (value == nullptr)
        {
            self->reply ("{\"ok\":false,\"error\":" + jsonString (error != nullptr ? error->message : "no answer") + "}");
            g_clear_error (&error);
        }
        else
        {
            // undefined has no JSON form, so it is sent as null to keep the reply valid.
            char* json = jsc_value_is_undefined (value) ? nullptr : jsc_value_to_json (value, 0);
            self->reply (std::string ("{\"ok\":true,\"value\":") + (json != nullptr ? json : "null") + "}");
            g_free (json);
            g_object_unref (value);
        }

        self->readNext();
    }
};

std::unique_ptr<TestDriver> TestDriver::startIfRequested (WebKitWebView* view)
{
    const auto* folder = std::getenv ("QUILLARK_TEST_DRIVER_DIR");

    if (folder == nullptr || *folder == '\0')
        return {};

    return std::unique_ptr<TestDriver> (new TestDriver (view));
}

TestDriver::TestDriver (WebKitWebView* viewToUse) : view (viewToUse)
{
    socketPath = std::string (std::getenv ("QUILLARK_TEST_DRIVER_DIR")) + "/page-" + std::to_string (getpid()) + ".sock";
    // A socket file left at this path by an earlier process with the same pid would make the bind
    // fail.
    unlink (socketPath.c_str());

    service = g_socket_service_new();
    auto* address = g_unix_socket_address_new (socketPath.c_str());
    GError* error = nullptr;
    // The mask is in force while the bind creates the socket file, so group and others never have
    // access to it. It applies to the whole process and is therefore put back at once.
    const auto oldMask = umask (077);
    const auto added = g_socket_listener_add_address (G_SOCKET_LISTENER (service), address, G_SOCKET_TYPE_STREAM,
                                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    umask (oldMask);
    g_object_unref (address);

    // The page works without the driver, so the service is just left unstarted, and the destructor
    // can still release it.
    if (! added)
    {
        std::fprintf (stderr, "quillark-webview: the test driver cannot listen: %s\n", error->message);
        g_clear_error (&error);
        return;
    }

    g_signal_connect (service, "incoming", G_CALLBACK (incoming), this);
    g_socket_service_start (service);
}

TestDriver::~TestDriver()
{
    g_socket_service_stop (service);
    g_socket_listener_close (G_SOCKET_LISTENER (service));
    g_object_unref (service);
    unlink (socketPath.c_str());
}

gboolean TestDriver::incoming (GSocketService*, GSocketConnection* connection, GObject*, gpointer selfPointer)
{
    // No pointer is kept here, as the Connection deletes itself in lineRead. It takes its own
    // reference to the socket connection, which has to outlive this signal.
    auto* connectionState = new Connection (static_cast<TestDriver*> (selfPointer)->view, connection);
    connectionState->readNext();
    return TRUE;
}

} // namespace quill_ark
