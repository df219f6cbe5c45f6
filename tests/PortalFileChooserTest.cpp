/*
 * Runs PortalFileChooser against a fake desktop portal on the test session's D-Bus and checks how
 * the portal's replies become outcomes and files. A test sets the fake's reply, calls ask(), and
 * turns both main loops with pumpBoth() until the callback has filled an Answered. The fake
 * records what the request asked for, so the test can check the title, filters, folder and handle
 * as well. The bus test keeps its cases in a fixed order: the one without a portal has to come
 * before the fake takes the name, and later cases share the fake's recorded state. The limit on
 * the number of files is tested without a bus.
 */
#include "plugin/PortalFileChooser.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <optional>

namespace quill_ark
{
namespace
{
using Outcome = PortalFileChooser::Outcome;

// The order of the interfaces matters: FakePortal registers interfaces[0] as the chooser and
// interfaces[1] as the request object. The Response signal is not declared here, since GDBus emits
// signals without checking them against this description.
const char* const introspection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

/** A desktop portal's file chooser on a bus connection of its own: it
    records each request and answers with the reply it was given, or keeps
    the dialog open (no reply) until the request is closed. Served from the
    test thread's GLib main context, which pump() turns. */
struct FakePortal
{
    struct Reply
    {
        guint32 code = 0;
        std::vector<const char*> uris;
    };

    std::optional<Reply> reply;
    juce::String title, handle, sender, currentFolder;
    bool multiple = false;
    // Grows with each request and is not cleared between them, so the filter list can be compared
    // exactly only after the first request.
    juce::StringArray globs;
    int closed = 0;

    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (introspection, nullptr);
    std::vector<guint> registrations;

    // Objects are unregistered while the connection still exists, including the request objects
    // that onCall() adds for each dialog. When start() failed early, bus is null and the list is
    // empty, and only the node is released.
    ~FakePortal()
    {
        for (auto id : registrations)
            g_dbus_connection_unregister_object (bus, id);

        if (bus != nullptr)
        {
            g_dbus_connection_close_sync (bus, nullptr, nullptr);
            g_object_unref (bus);
        }

        g_dbus_node_info_unref (node);
    }

    /** Connects and takes the portal's name; false when that is not possible. */
    bool start()
    {
        gchar* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);

        if (address == nullptr)
            return false;

        // A connection made from the address belongs to the fake alone, whereas g_bus_get_sync()
        // would hand out the one shared by the whole process. The message-bus flag makes it
        // register with the bus and get a unique name, which it needs before it can own another.
        bus = g_dbus_connection_new_for_address_sync (address,
                                                      (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                      nullptr, nullptr, nullptr);
        g_free (address);

        if (bus == nullptr)
            return false;

        // Flag 4 means do not queue: if another process already owns the name, the call answers at
        // once with something other than 1 (primary owner), and start() gives false instead of
        // waiting in line.
        auto* owned = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "RequestName", g_variant_new ("(su)", PortalFileChooser::busName, 4u),
                                                   G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // Stays 0 when the call itself fails, so an error and a refused name take the same way out
        // below.
        guint32 result = 0;

        if (owned != nullptr)
        {
            g_variant_get (owned, "(u)", &result);
            g_variant_unref (owned);
        }

        if (result != 1)
            return false;

        // GDBus keeps the raw this pointer and passes it to onCall() as data, so the fake must
        // stay at the same address from here until its destructor unregisters the object.
        registrations.push_back (g_dbus_connection_register_object (bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                                    &vtable, this, nullptr, nullptr));
        return true;
    }

    // Serves both interfaces: Close belongs to a request object, and whatever else arrives is
    // OpenFile, the one other method declared. For OpenFile it records the options, registers the
    // request object, returns its handle and then, if a reply is set, emits Response.
    static void onCall (GDBusConnection* connection, const gchar* from, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto& self = *static_cast<FakePortal*> (data);

        if (juce::String (method) == "Close")
        {
            ++self.closed;
            g_dbus_method_invocation_return_value (invocation, nullptr);
            return;
        }

        // The & in the format borrows the strings from the message instead of copying them, so
        // they are not freed here. The @ takes the options as a variant with a reference of its
        // own, which has to be released.
        const gchar *parent = nullptr, *title = nullptr;
        GVariant* options = nullptr;
        g_variant_get (parameters, "(&s&s@a{sv})", &parent, &title, &options);
        self.title = juce::String::fromUTF8 (title);
        // The caller's unique name in the form used in object paths: ":1.42" loses its colon and
        // becomes "1_42".
        self.sender = juce::String::fromUTF8 (from).substring (1).replaceCharacter ('.', '_');

        // g_variant_lookup() leaves the variable alone when the key is missing or has another
        // type, so the values set before the lookups serve as the defaults.
        const gchar* token = "none";
        g_variant_lookup (options, "handle_token", "&s", &token);
        // The "b" format writes a gboolean, which is an int, so a C++ bool must not be passed in
        // its place.
        gboolean multiple = FALSE;
        g_variant_lookup (options, "multiple", "b", &multiple);
        self.multiple = multiple != FALSE;
        const gchar* folder = "";
        g_variant_lookup (options, "current_folder", "^&ay", &folder);
        self.currentFolder = juce::String::fromUTF8 (folder);

        if (auto* filters = g_variant_lookup_value (options, "filters", G_VARIANT_TYPE ("a(sa(us))")))
        {
            GVariantIter* patterns = nullptr;
            const gchar* name = nullptr;
            // Reads the first filter alone, so a request that sends the filters option must put at
            // least one in it. The iterator it hands out is owned here and freed after the loop.
            g_variant_get_child (filters, 0, "(&sa(us))", &name, &patterns);
            guint32 type = 0;
            const gchar* glob = nullptr;

            while (g_variant_iter_loop (patterns, "(u&s)", &type, &glob))
                self.globs.add (juce::String::fromUTF8 (glob));

            g_variant_iter_free (patterns);
            g_variant_unref (filters);
        }

        g_variant_unref (options);
        // The path is built from the caller's name and its token: sender "1_42" with token "t"
        // ends in "/request/1_42/t". A Close call for this dialog arrives at the object registered
        // here.
        self.handle = "/org/freedesktop/portal/desktop/request/" + self.sender + "/" + juce::String::fromUTF8 (token);
        self.registrations.push_back (g_dbus_connection_register_object (connection, self.handle.toRawUTF8(),
                                                                         self.node->interfaces[1], &vtable, data, nullptr, nullptr));
        // The handle is returned before the signal is emitted. Messages from one connection arrive
        // in order, so the caller has the handle by the time Response reaches it.
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(o)", self.handle.toRawUTF8()));

        if (! self.reply.has_value())
            return;

        GVariantBuilder results;
        g_variant_builder_init (&results, G_VARIANT_TYPE_VARDICT);
        GVariantBuilder uris;
        g_variant_builder_init (&uris, G_VARIANT_TYPE_STRING_ARRAY);

        for (const auto* uri : self.reply->uris)
            g_variant_builder_add (&uris, "s", uri);

        g_variant_builder_add (&results, "{sv}", "uris", g_variant_builder_end (&uris));
        // Passing a builder for a{sv} makes g_variant_new() end it and take its contents, as
        // g_variant_builder_end() did for the URIs, so neither builder needs clearing. The signal
        // is addressed to the caller rather than broadcast.
        g_dbus_connection_emit_signal (connection, from, self.handle.toRawUTF8(), "org.freedesktop.portal.Request", "Response",
                                       g_variant_new ("(ua{sv})", self.reply->code, &results), nullptr);
    }

    // No property getter or setter is needed, because the introspection declares no properties.
    static constexpr GDBusInterfaceVTable vtable { onCall, nullptr, nullptr, {} };
};

/** What JUCE's shared generator will draw next (nextInt64), worked out
    from what it draws now: it steps a 48-bit state as a linear
    congruential generator, and each draw shows the top 32 bits of two
    states, so only 16 bits of the first are to be found. */
juce::int64 nextSharedDraw()
{
    const auto step = [] (juce::uint64 state) { return (state * 0x5deece66dULL + 11) & 0xffffffffffffULL; };
    // Takes one real draw from the shared generator. The prediction holds only as long as nothing
    // else draws from it before the value is used.
    const auto drawn = (juce::uint64) juce::Random::getSystemRandom().nextInt64();

    // The upper half of the draw gives bits 16 to 47 of the first state, and hidden tries all
    // 65536 values for bits 0 to 15. The right one is known by its next state, whose top 32 bits
    // must equal the lower half of the draw.
    for (juce::uint64 hidden = 0; hidden < 0x10000; ++hidden)
    {
        const auto second = step (((drawn >> 32) << 16) | hidden);

        if ((second >> 16) == (drawn & 0xffffffffULL))
        {
            // The next draw is made from the two states that follow: the third gives its upper 32
            // bits, the fourth its lower 32.
            const auto third = step (second);
            return (juce::int64) (((third >> 16) << 32) | (step (third) >> 16));
        }
    }

    ADD_FAILURE() << "JUCE's shared generator is not the one this test knows";
    return 0;
}

/** Turns both loops: the fake portal's and the message thread's. */
template <typename Condition>
bool pumpBoth (Condition condition)
{
    return testing::pumpUntil ([&]
    {
        // FALSE keeps the iteration from blocking: it handles whatever is ready on the GLib side
        // and returns, so the message loop gets its turn.
        while (g_main_context_iteration (nullptr, FALSE)) {}
        return condition();
    }, 10000);
}

// The chooser's callback holds a reference to this, so each case declares it before the chooser,
// which is then destroyed first. The count separates a callback that ran from the initial values.
struct Answered
{
    int count = 0;
    Outcome outcome = Outcome::unavailable;
    juce::Array<juce::File> files;
};

// Builds the same request for each case, with only the multiple flag and the reader of the URIs
// open to change. The reader can be replaced to see where it runs or to make it throw.
std::unique_ptr<PortalFileChooser> ask (Answered& answered, bool multiple = true,
                                        PortalFileChooser::ReadUris readUris = PortalFileChooser::filesFromUris)
{
    return std::make_unique<PortalFileChooser> (FileDialogRequest { "Add audio references", "*.wav;*.mp3", multiple, "audio",
                                                                    juce::File ("/srv/Music/loops") },
                                                juce::String(),
                                                [&answered] (Outcome o, const FileDialogAnswer& answer)
                                                {
                                                    ++answered.count;
                                                    answered.outcome = o;
                                                    answered.files = answer.chosen;
                                                },
                                                std::move (readUris));
}

TEST (PortalFileChooser, AnAnswerOfMoreFilesThanOneImportTakesIsRefusedWhole)
{
    const auto most = FileDialogs::maxPicks;
    // The same path is repeated throughout. Duplicates are not merged, so the list of exactly
    // maxPicks entries below still gives maxPicks files.
    const std::vector<const char*> uris (most + 1, "file:///tmp/take.wav");

    {
        const testing::LogCapture log (log::warn);
        const auto refused = PortalFileChooser::filesFromUris (uris.data(), most + 1);
        EXPECT_TRUE (refused.chosen.isEmpty());
        EXPECT_EQ (refused.refused, FileDialogs::tooManyPicks) << "said in the window, not only in the log";
        EXPECT_TRUE (log.contains ("refused the portal's answer: it names 10001 files, more than one import takes (10000)")) << log.text();
    }

    const auto chosen = PortalFileChooser::filesFromUris (uris.data(), most);
    ASSERT_EQ ((size_t) chosen.chosen.size(), most);
    EXPECT_EQ (chosen.chosen.getLast(), juce::File ("/tmp/take.wav"));
    EXPECT_TRUE (chosen.refused.isEmpty());
}

// One test, so that nothing else in this process holds the portal's name
// between the cases.
TEST (PortalFileChooser, AsksThePortalAndFallsBackWithoutOne)
{
    if (std::getenv ("QUILLARK_IN_TEST_SESSION") == nullptr)
        GTEST_SKIP() << "needs the test session's own bus (run through scripts/test-session)";

    {
        // Runs before the fake takes the name, so nobody owns it and the outcome must be
        // unavailable, not cancelled.
        Answered answered;
        auto chooser = ask (answered);
        ASSERT_TRUE (pumpBoth ([&] { return answered.count > 0; }));
        EXPECT_EQ (answered.outcome, Outcome::unavailable);
    }

    FakePortal portal;
    ASSERT_TRUE (portal.start());

    {
        // Three URIs give two files: the https one is dropped, %20 is decoded to a space, and the
        // capitals in "Case/B.WAV" are kept.
        portal.reply = FakePortal::Reply { 0, { "file:///tmp/a%20b.wav", "file:///tmp/Case/B.WAV", "https://example.invalid/c.wav" } };
        Answered answered;
        auto chooser = ask (answered);
        ASSERT_TRUE (pumpBoth ([&] { return answered.count > 0; }));

        EXPECT_EQ (answered.outcome, Outcome::chosen);
        ASSERT_EQ (answered.files.size(), 2);
        EXPECT_EQ (answered.files[0].getFullPathName(), "/tmp/a b.wav");
        EXPECT_EQ (answered.files[1].getFullPathName(), "/tmp/Case/B.WAV");
        EXPECT_EQ (portal.title, "Add audio references");
        EXPECT_TRUE (portal.multiple);
        EXPECT_EQ (portal.currentFolder, "/srv/Music/loops");
        // Each pattern goes out as given and in upper case, so two patterns become four globs.
        EXPECT_EQ (portal.globs, juce::StringArray ({ "*.wav", "*.WAV", "*.mp3", "*.MP3" }));
    }

    {
        // The request's token is drawn on the request's own thread, from a
        // generator of that thread's: JUCE's shared one has no lock, and
        // the message thread draws from it meanwhile.
        portal.reply = FakePortal::Reply { 0, { "file:///tmp/a.wav" } };
        // What a token drawn from the shared generator would contain, in hex. It must be worked
        // out before ask(), which starts the request.
        const auto sharedDraw = juce::String::toHexString (nextSharedDraw());
        Answered answered;
        auto chooser = ask (answered);
        ASSERT_TRUE (pumpBoth ([&] { return answered.count > 0; }));

        EXPECT_EQ (answered.outcome, Outcome::chosen);
        EXPECT_TRUE (portal.handle.fromLastOccurrenceOf ("/", false, false).startsWith ("quillark_")) << portal.handle;
        EXPECT_FALSE (portal.handle.contains (sharedDraw)) << "drawn from the generator every thread shares";
    }

    {
        // Out of memory for the files the user chose, on the request's own
        // thread: the answer is read there, not in GLib's signal callback,
        // and an exception ends the dialog with nothing chosen instead of
        // the host.
        portal.reply = FakePortal::Reply { 0, { "file:///tmp/a.wav" } };
        const testing::LogCapture log (log::error);
        Answered answered;
        // Starts at -1, so the check for 0 also fails if the reader never ran. GLib's depth is 0
        // outside any dispatch. It is atomic because the reader sets it on the request's thread
        // while the test thread reads it.
        std::atomic<int> dispatchDepth { -1 };
        auto chooser = ask (answered, true, [&dispatchDepth] (const char* const*, size_t) -> FileDialogAnswer
        {
            dispatchDepth = (int) g_main_depth();
            throw std::bad_alloc();
        });
        ASSERT_TRUE (pumpBoth ([&] { return answered.count > 0; }));

        EXPECT_EQ (dispatchDepth, 0) << "read inside a GLib callback, whose C frames no exception may cross";
        EXPECT_EQ (answered.outcome, Outcome::cancelled);
        EXPECT_TRUE (answered.files.isEmpty());
        EXPECT_TRUE (log.contains ("asking the desktop portal for files failed: std::bad_alloc")) << log.text();
    }

    {
        // Response code 1 is the portal's way of saying that the user cancelled.
        portal.reply = FakePortal::Reply { 1, {} };
        Answered answered;
        auto chooser = ask (answered, false);
        ASSERT_TRUE (pumpBoth ([&] { return answered.count > 0; }));
        EXPECT_EQ (answered.outcome, Outcome::cancelled);
        EXPECT_TRUE (answered.files.isEmpty());
        EXPECT_FALSE (portal.multiple);
    }

    {
        // A dialog still open when its owner goes is closed and never answers.
        portal.reply.reset();
        // The earlier cases left their handle behind. Without this reset the wait below would end
        // at once, before the new request has reached the fake.
        portal.handle = {};
        Answered answered;
        auto chooser = ask (answered);
        ASSERT_TRUE (pumpBoth ([&] { return portal.handle.isNotEmpty(); }));
        chooser.reset();
        // The count runs over the whole test, so waiting for exactly 1 relies on the earlier
        // choosers, already answered when they went, not having sent a Close.
        ASSERT_TRUE (pumpBoth ([&] { return portal.closed == 1; }));
        EXPECT_EQ (answered.count, 0);
    }
}
} // namespace
} // namespace quill_ark
