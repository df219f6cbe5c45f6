#include "PortalFileChooser.h"

#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/OutsidePaths.h"
#include "foundation/TemporarySibling.h"
#include "foundation/Utf8Text.h"

#include <juce_events/juce_events.h>

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace quill_ark
{
namespace
{
constexpr const char* desktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr int callTimeoutMs = 5000;

void logError (const char* what, GError* error)
{
    if (log::isEnabled (log::info))
        log::write (log::info, "editor", juce::String ("portal file chooser: ") + what + ": "
                                             + utf8::fromCString (error != nullptr ? error->message : "no answer"));
}

/** Whether the portal runs, or the bus can start it. */
bool portalReachable (GDBusConnection* bus, GCancellable* cancellable)
{
    GError* error = nullptr;
    bool found = false;

    if (auto* owner = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "NameHasOwner", g_variant_new ("(s)", PortalFileChooser::busName),
                                                   G_VARIANT_TYPE ("(b)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable, &error))
    {
        gboolean has = FALSE;
        g_variant_get (owner, "(b)", &has);
        found = has != FALSE;
        g_variant_unref (owner);
    }

    g_clear_error (&error);

    if (found)
        return true;

    if (auto* names = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "ListActivatableNames", nullptr, G_VARIANT_TYPE ("(as)"),
                                                   G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable, &error))
    {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get (names, "(as)", &iter);

        while (g_variant_iter_loop (iter, "&s", &name))
            found = found || utf8::fromCString (name) == PortalFileChooser::busName;

        g_variant_iter_free (iter);
        g_variant_unref (names);
    }

    g_clear_error (&error);
    return found;
}

/** The wildcards as one portal filter, each also in upper case, since the
    portal's globs match case-sensitively. */
GVariant* filtersFor (const FileDialogRequest& request)
{
    GVariantBuilder patterns;
    g_variant_builder_init (&patterns, G_VARIANT_TYPE ("a(us)"));

    juce::StringArray globs;
    for (const auto& pattern : juce::StringArray::fromTokens (request.patterns, ";", {}))
    {
        globs.addIfNotAlreadyThere (pattern.trim());
        globs.addIfNotAlreadyThere (pattern.trim().toUpperCase());
    }

    globs.removeEmptyStrings();

    for (const auto& glob : globs)
        g_variant_builder_add (&patterns, "(us)", 0u, glob.toRawUTF8());

    GVariantBuilder filters;
    g_variant_builder_init (&filters, G_VARIANT_TYPE ("a(sa(us))"));
    g_variant_builder_add (&filters, "(sa(us))", "Supported files", &patterns);
    return g_variant_builder_end (&filters);
}

/** Takes a dialog its owner closed off the screen. Without a callback no
    answer is awaited, so the owner never waits on the portal; the flush
    only sees the message written out before the connection may go. */
void closeRequest (GDBusConnection* bus, const juce::String& handle)
{
    g_dbus_connection_call (bus, PortalFileChooser::busName, handle.toRawUTF8(), requestInterface, "Close", nullptr, nullptr,
                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync (bus, nullptr, nullptr);
}

struct VariantUnref
{
    void operator() (GVariant* variant) const { g_variant_unref (variant); }
};

/** A GVariant reference that goes with its scope, also when an exception
    leaves it. */
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct Response
{
    bool received = false;
    guint32 code = 2;
    /** The answer's results, read on the request's thread once it has left
        the loop. */
    Variant results;
};

/** GLib calls this from C frames, which no exception may cross: it only
    keeps the answer, allocating nothing of C++. */
void onResponse (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
{
    auto& response = *static_cast<Response*> (data);

    if (response.received)
        return;

    GVariant* results = nullptr;
    g_variant_get (parameters, "(u@a{sv})", &response.code, &results);
    response.results.reset (results);
    response.received = true;
}

/** The portal's "Response" signal on a request's path while this lives,
    so that no signal reaches an answer that is gone (an exception may end
    the scope too). */
class Subscription
{
public:
    Subscription (GDBusConnection* connection, Response& answer) : bus (connection), response (answer) {}
    ~Subscription() { end(); }

    void follow (const juce::String& handle)
    {
        end();
        id = g_dbus_connection_signal_subscribe (bus, PortalFileChooser::busName, requestInterface, "Response", handle.toRawUTF8(),
                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &response, nullptr);
    }

    void end()
    {
        if (id != 0)
            g_dbus_connection_signal_unsubscribe (bus, std::exchange (id, 0u));
    }

private:
    GDBusConnection* bus;
    Response& response;
    guint id = 0;

    JUCE_DECLARE_NON_COPYABLE (Subscription)
};

/** The files of a chosen answer's "uris", as `readUris` makes them. */
FileDialogAnswer chosenFiles (const Response& response, const PortalFileChooser::ReadUris& readUris)
{
    if (response.results == nullptr)
        return {};

    const Variant uris (g_variant_lookup_value (response.results.get(), "uris", G_VARIANT_TYPE_STRING_ARRAY));

    if (uris == nullptr)
        return {};

    gsize count = 0;
    const std::unique_ptr<const gchar*, decltype (&g_free)> list (g_variant_get_strv (uris.get(), &count), &g_free);
    return readUris (list.get(), count);
}
} // namespace

struct PortalFileChooser::Shared
{
    FileDialogRequest request;
    juce::String parentWindow;
    Answer answer;
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    std::atomic<bool> stopping { false };

    ~Shared()
    {
        g_object_unref (cancellable);
        g_main_context_unref (context);
    }

    /** The request thread's whole work; returns what the user did. */
    Outcome run (const ReadUris& readUris, FileDialogAnswer& chosen)
    {
        GError* error = nullptr;
        const std::unique_ptr<GDBusConnection, decltype (&g_object_unref)> bus (g_bus_get_sync (G_BUS_TYPE_SESSION, cancellable, &error),
                                                                                &g_object_unref);

        if (bus == nullptr)
        {
            logError ("no session bus", error);
            g_clear_error (&error);
            return Outcome::unavailable;
        }

        Response response;
        const auto outcome = ask (bus.get(), response);

        if (outcome == Outcome::chosen)
            chosen = chosenFiles (response, readUris);

        return outcome;
    }

    /** Shows the dialog and waits for its answer, which `response` keeps. */
    Outcome ask (GDBusConnection* bus, Response& response)
    {
        if (! portalReachable (bus, cancellable))
            return Outcome::unavailable;

        // The request object's path is known before the call, so its answer
        // cannot come before the subscription.
        const auto sender = utf8::fromCString (g_dbus_connection_get_unique_name (bus)).substring (1).replaceCharacter ('.', '_');
        const auto token = "quillark_" + temporary_sibling::randomTag();
        auto handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

        Subscription subscription (bus, response);
        subscription.follow (handle);

        GVariantBuilder options;
        g_variant_builder_init (&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add (&options, "{sv}", "handle_token", g_variant_new_string (token.toRawUTF8()));
        g_variant_builder_add (&options, "{sv}", "multiple", g_variant_new_boolean (request.multiple));
        g_variant_builder_add (&options, "{sv}", "filters", filtersFor (request));

        // Without a folder the portal's dialog opens where it likes, often the
        // process's working folder.
        if (request.startFolder != juce::File())
            g_variant_builder_add (&options, "{sv}", "current_folder",
                                   g_variant_new_bytestring (request.startFolder.getFullPathName().toRawUTF8()));

        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_sync (bus, busName, desktopPath, "org.freedesktop.portal.FileChooser", "OpenFile",
                                                   g_variant_new ("(ssa{sv})", parentWindow.toRawUTF8(), request.title.toRawUTF8(), &options),
                                                   G_VARIANT_TYPE ("(o)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable, &error);

        if (reply == nullptr)
        {
            subscription.end();

            if (stopping)
                closeRequest (bus, handle); // the dialog may come up all the same
            else
                logError ("the request was refused", error);

            g_clear_error (&error);
            return Outcome::unavailable;
        }

        const Variant replied (reply);
        const gchar* returned = nullptr;
        g_variant_get (replied.get(), "(&o)", &returned);

        // Portals older than the handle token answer on a path of their own.
        if (utf8::fromCString (returned) != handle)
        {
            handle = utf8::fromCString (returned);
            subscription.follow (handle);
        }

        while (! response.received && ! stopping)
            g_main_context_iteration (context, TRUE);

        if (! response.received)
            closeRequest (bus, handle);

        subscription.end();
        return response.received && response.code == 0 ? Outcome::chosen : Outcome::cancelled;
    }
};

FileDialogAnswer PortalFileChooser::filesFromUris (const char* const* uris, size_t count)
{
    FileDialogAnswer answer;

    if (count > FileDialogs::maxPicks)
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "editor", "refused the portal's answer: it names " + juce::String ((juce::int64) count)
                                                 + " files, more than one import takes (" + juce::String (FileDialogs::maxPicks) + ")");

        answer.refused = FileDialogs::tooManyPicks;
        return answer;
    }

    for (size_t i = 0; i < count; ++i)
    {
        // A path is bytes: the escapes of a URI may spell anything.
        if (gchar* path = g_filename_from_uri (uris[i], nullptr, nullptr))
        {
            const auto file = outside_paths::toFile (utf8::fromCString (path));
            g_free (path);

            if (file.has_value())
                answer.chosen.add (*file);
        }
    }

    return answer;
}

PortalFileChooser::PortalFileChooser (const FileDialogRequest& request, const juce::String& parentWindow, Answer answer,
                                      ReadUris readUris)
    : shared (std::make_shared<Shared>())
{
    shared->request = request;
    shared->parentWindow = parentWindow;
    shared->answer = std::move (answer);

    thread = std::thread ([s = shared, readUris = std::move (readUris)]
    {
        auto outcome = Outcome::cancelled;
        FileDialogAnswer chosen;

        // Fenced as every worker is: an exception leaving this thread would
        // end the host. One here (no memory for the answer) ends the dialog
        // with nothing chosen.
        g_main_context_push_thread_default (s->context);

        if (! guarded::run ("dialog", "asking the desktop portal for files", [&] { outcome = s->run (readUris, chosen); }))
        {
            outcome = Outcome::cancelled;
            chosen = {};
        }

        g_main_context_pop_thread_default (s->context);

        if (s->stopping)
            return;

        guarded::run ("dialog", "answering a file dialog", [&]
        {
            guarded::callAsync ("dialog", "a file dialog's answer", [alive = std::weak_ptr<Shared> (s), outcome, chosen]
            {
                // The owner resets its pointer on the message thread, so a
                // request closed meanwhile finds nothing here.
                if (auto owner = alive.lock(); owner != nullptr && ! owner->stopping)
                    owner->answer (outcome, chosen);
            });
        });
    });
}

PortalFileChooser::~PortalFileChooser()
{
    shared->stopping = true;
    g_cancellable_cancel (shared->cancellable);
    g_main_context_wakeup (shared->context);
    thread.join();
}

} // namespace quill_ark
