#include <plugin/ExternalDragHotspot.h>
#include <plugin/ExternalDropZone.h>
#include <plugin/JuceXQueueWatch.h>
#include <plugin/XErrorTrap.h>
#include <plugin/XdndSource.h>

#include "support/DragFixtures.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    /** A top-level JUCE window at the screen's corner. */
    struct TopWindow final : juce::Component
    {
        TopWindow()
        {
            setOpaque (true);
            setBounds (0, 0, 400, 300);
            addToDesktop (0);
            setVisible (true);
        }

        ~TopWindow() override { removeFromDesktop(); }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }

        XConnection::Window handle() const
        {
            return (XConnection::Window) (juce::pointer_sized_uint) getPeer()->getNativeHandle();
        }
    };

    /** A JUCE window with one drop zone, 150 x 150 at (200, 100), noting
        what the zone reports, and a file to drop on it. */
    struct WindowWithZone
    {
        WindowWithZone()
        {
            file.replaceWithText ("RIFF");
            window.addAndMakeVisible (zone);
            zone.setBounds (200, 100, 150, 150);
            zone.onHover = [this] (bool over) { hovers.push_back (over); };
            zone.onFilesDropped = [this] (const juce::StringArray& paths) { dropped = paths; };
        }

        // On a bare X server JUCE's window asks for properties no window
        // manager has named yet, and outside a stand-alone program JUCE
        // leaves the errors to Xlib's default, which ends the process.
        ScopedXErrorTrap bareServer;
        TemporaryFolder folder;
        const juce::File file = folder / "reference.wav";
        TopWindow window;
        ExternalDropZone zone;
        std::vector<bool> hovers;
        juce::StringArray dropped;
    };

    /** Another client's window filling the JUCE window, as the page's does;
        it takes presses itself. */
    struct ForeignChildWindow
    {
        explicit ForeignChildWindow (XConnection::Window parent)
            : display (XOpenDisplay (nullptr))
        {
            XSetWindowAttributes attributes {};
            attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
            window = XCreateWindow (display, parent, 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                                    nullptr /* the parent's visual */, CWEventMask, &attributes);
            XMapWindow (display, window);
            XSync (display, False);
        }

        ~ForeignChildWindow()
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        int pressesSeen()
        {
            int presses = 0;
            XSync (display, False);

            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                presses += event.type == ButtonPress ? 1 : 0;
            }

            return presses;
        }

        Display* display;
        ::Window window = 0;
    };

    /** A drag source driven message by message, on a connection of its
        own: it offers one file as a URI list and answers the requests for it
        while answering is on. */
    struct ScriptedXdndSource
    {
        explicit ScriptedXdndSource (const juce::File& file)
            : display (XOpenDisplay (nullptr)),
              uriList (juce::URL (file).toString (false) + "\r\n")
        {
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
            XSetSelectionOwner (display, atom ("XdndSelection"), window, CurrentTime);
            XSync (display, False);
        }

        ~ScriptedXdndSource()
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        void enter (::Window target) { send (target, "XdndEnter", 3L << 24, (long) atom ("text/uri-list"), 0); }

        void position (::Window target, juce::Point<int> onScreen)
        {
            send (target, "XdndPosition", 0, (onScreen.x << 16) | onScreen.y, (long) atom ("XdndActionCopy"));
        }

        void drop (::Window target) { send (target, "XdndDrop", 0, CurrentTime, 0); }

        /** From now on serve() notes when the window last changed. */
        void watch (::Window target)
        {
            watched = target;
            XSelectInput (display, target, PropertyChangeMask | StructureNotifyMask);
            XSync (display, False);
        }

        /** Whether the watched window has not changed for a while. */
        bool watchedWindowIsQuiet() const
        {
            return juce::Time::getMillisecondCounter() - lastChangeMs > 300;
        }

        /** Answers the requests for the data (while answering) and notes
            the target's end of the drop; call it while waiting. */
        void serve()
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.xany.window == watched && event.type != ClientMessage)
                    lastChangeMs = juce::Time::getMillisecondCounter();
                else if (event.type == SelectionRequest && answering)
                    answer (event.xselectionrequest);
                else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndFinished"))
                    finished = true;
            }
        }

        Display* display;
        ::Window window = 0;
        juce::String uriList;
        bool answering = true;
        int requestsAnswered = 0;
        bool finished = false;

    private:
        ::Window watched = 0;
        juce::uint32 lastChangeMs = juce::Time::getMillisecondCounter();

        Atom atom (const char* name) { return XInternAtom (display, name, False); }

        void send (::Window target, const char* type, long flags, long second, long fourth)
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = target;
            event.xclient.message_type = atom (type);
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) window;
            event.xclient.data.l[1] = flags;
            event.xclient.data.l[2] = second;
            event.xclient.data.l[4] = fourth;
            XSendEvent (display, target, False, NoEventMask, &event);
            // Once the server has handled it, the message is on its way to
            // the target's socket.
            XSync (display, False);
        }

        void answer (const XSelectionRequestEvent& request)
        {
            XChangeProperty (display, request.requestor, request.property, request.target, 8, PropModeReplace,
                             (const unsigned char*) uriList.toRawUTF8(), (int) uriList.getNumBytesAsUTF8());
            XEvent notify {};
            notify.xselection.type = SelectionNotify;
            notify.xselection.requestor = request.requestor;
            notify.xselection.selection = request.selection;
            notify.xselection.target = request.target;
            notify.xselection.property = request.property;
            notify.xselection.time = request.time;
            XSendEvent (display, request.requestor, False, NoEventMask, &notify);
            XSync (display, False);
            ++requestsAnswered;
        }
    };

    bool mapped (XConnection& connection, XConnection::Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (connection.getDisplay(), window, &attributes) != 0
               && attributes.map_state == IsViewable;
    }
}

TEST (DragWindows, AGripOverAnotherProgramsWindowDragsAFileToAGtkTarget)
{
    QUILLARK_DRAG_NEEDS_DISPLAY();
    ScopedXErrorTrap bareServer;

    GtkDropTarget target ("accept", { 700, 300 });
    ASSERT_TRUE (target.waitUntilReady()) << target.report();

    TemporaryFolder folder;
    const auto stem = folder / "stem.wav";
    ASSERT_TRUE (stem.replaceWithText ("RIFF"));

    TopWindow window;
    ASSERT_TRUE (pumpUntil ([&] { return window.isShowing(); }));
    ForeignChildWindow page (window.handle());

    // The grip is made after the page's window, as the page reports its
    // grips once loaded.
    ExternalDragHotspot grip;
    window.addAndMakeVisible (grip);
    grip.setBounds (40, 50, 60, 30);

    auto connection = XConnection::get();
    ASSERT_NE (connection, nullptr);
    XdndSource source (connection);
    std::optional<DragOutcome> outcome;
    int clicks = 0;

    grip.onDragStart = [&] { EXPECT_TRUE (source.startDrag ({ stem.getFullPathName() }, [&] (DragOutcome o) { outcome = o; })); };
    grip.onClick = [&] (bool) { ++clicks; };
    grip.bringNativeViewToFront();
    ASSERT_TRUE (pumpUntil ([&] { return grip.getNativeWindow() != 0 && mapped (*connection, grip.getNativeWindow()); }));

    // A click on the grip is the grip's, not the page's beneath it.
    ASSERT_TRUE (xdotool ({ "mousemove", "70", "65", "click", "1" }));
    ASSERT_TRUE (pumpUntil ([&] { return clicks == 1; }));
    EXPECT_EQ (page.pressesSeen(), 0);

    // Elsewhere the page gets the pointer.
    ASSERT_TRUE (xdotool ({ "mousemove", "300", "200", "click", "1" }));
    EXPECT_TRUE (pumpUntil ([&] { return page.pressesSeen() > 0; }));

    ASSERT_TRUE (xdotool ({ "mousemove", "70", "65", "mousedown", "1", "mousemove", "80", "65" }));
    ASSERT_TRUE (pumpUntil ([&] { return source.isDragging(); }));
    ASSERT_TRUE (movePointerInSteps ({ 80, 65 }, target.centre(), 8));
    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));

    ASSERT_TRUE (pumpUntil ([&] { return outcome.has_value(); }, 40000));
    EXPECT_EQ (describe (*outcome), "accepted");
    EXPECT_TRUE (target.report().contains ("dropped file://" + stem.getFullPathName())) << target.report();
    EXPECT_EQ (clicks, 1);
}

TEST (DragWindows, AFileDroppedOnAZoneOfAJuceWindowReachesItsCallback)
{
    QUILLARK_DRAG_NEEDS_DISPLAY();

    WindowWithZone target;
    ASSERT_TRUE (target.file.existsAsFile());
    ASSERT_TRUE (pumpUntil ([&] { return target.window.isShowing(); }));
    const auto& file = target.file;
    auto& hovers = target.hovers;

    // This test's own window is the target here.
    XdndSource source (XConnection::get(), [] (XConnection::Window) { return false; });
    std::optional<DragOutcome> outcome;

    ASSERT_TRUE (xdotool ({ "mousemove", "600", "600", "mousedown", "1" }));
    ASSERT_TRUE (source.startDrag ({ file.getFullPathName() }, [&] (DragOutcome o) { outcome = o; }));
    ASSERT_TRUE (movePointerInSteps ({ 600, 600 }, { 275, 175 }, 8));
    // JUCE asks for the offered data when the pointer enters and tells the
    // zone at the next position after it arrived: a hand keeps moving.
    for (int i = 0; i < 60 && hovers.empty(); ++i)
    {
        xdotool ({ "mousemove", juce::String (275 + i % 2), "175" });
        pumpUntil ([&] { return ! hovers.empty(); }, 250);
    }

    ASSERT_FALSE (hovers.empty());
    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));

    ASSERT_TRUE (pumpUntil ([&] { return outcome.has_value() && ! target.dropped.isEmpty(); }, 40000));
    EXPECT_EQ (target.dropped, juce::StringArray (file.getFullPathName()));
    // JUCE speaks version 3 of the protocol, which cannot say.
    EXPECT_EQ (describe (*outcome), "unknown");
    EXPECT_EQ (hovers.front(), true);
    EXPECT_EQ (hovers.back(), false);
}

TEST (DragWindows, ADropReadOffTheSocketByAnotherRequestStillEnds)
{
    QUILLARK_DRAG_NEEDS_DISPLAY();

    WindowWithZone target;
    ASSERT_TRUE (target.file.existsAsFile());
    ASSERT_TRUE (pumpUntil ([&] { return target.window.isShowing(); }));
    const auto window = target.window.handle();

    ScriptedXdndSource source (target.file);
    source.watch (window);
    source.enter (window);
    source.position (window, { 275, 175 });
    ASSERT_TRUE (pumpUntil ([&] { source.serve(); return source.requestsAnswered > 0; }));
    // JUCE tells the zone at the first position after the data arrived.
    source.position (window, { 276, 175 });
    ASSERT_TRUE (pumpUntil ([&] { source.serve(); return ! target.hovers.empty() && target.hovers.back(); }));

    // Each change to JUCE's window (a new window has its size hints set
    // several times) would wake JUCE's event loop, as would an answer to a
    // late request: nothing of the kind comes after the drop.
    ASSERT_TRUE (pumpUntil ([&] { source.serve(); return source.watchedWindowIsQuiet(); }, 10000));
    source.answering = false;
    source.drop (window);
    // One round trip on JUCE's connection, as its check whether a window is
    // shown makes: the drop, already sent, is read into Xlib's queue with
    // the reply, and the socket no longer shows it.
    auto* juceDisplay = JuceXQueueWatch::juceDisplay();
    ASSERT_NE (juceDisplay, nullptr);
    XSync (juceDisplay, False);
    ASSERT_GT (XEventsQueued (juceDisplay, QueuedAlready), 0);

    // Nothing else happens on the display: the drop ends all the same.
    EXPECT_TRUE (pumpUntil ([&] { source.serve(); return source.finished; }, 1000));
    EXPECT_EQ (target.dropped, juce::StringArray (target.file.getFullPathName()));
}

TEST (DragWindows, AGripReachingBeyondItsEditorHasAWindowOnlyOverTheEditor)
{
    QUILLARK_DRAG_NEEDS_DISPLAY();
    ScopedXErrorTrap bareServer;

    // As in the Standalone: the editor lies below a bar of the window.
    TopWindow window;
    juce::Component editor;
    window.addAndMakeVisible (editor);
    editor.setBounds (0, 100, 400, 200);
    ASSERT_TRUE (pumpUntil ([&] { return window.isShowing(); }));

    auto connection = XConnection::get();
    ASSERT_NE (connection, nullptr);

    struct Case
    {
        const char* name;
        juce::Rectangle<int> inEditor;
        std::optional<juce::Rectangle<int>> inWindow;
    };

    const Case cases[] = {
        { "inside the editor: all of it", { 40, 20, 60, 30 }, juce::Rectangle<int> (40, 120, 60, 30) },
        { "half above the editor: the lower half", { 40, -15, 60, 30 }, juce::Rectangle<int> (40, 100, 60, 15) },
        { "past the editor's right edge: the part inside", { 380, 20, 60, 30 }, juce::Rectangle<int> (380, 120, 20, 30) },
        { "wholly above the editor, over the bar: none", { 40, -50, 60, 30 }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExternalDragHotspot grip;
        editor.addAndMakeVisible (grip);
        grip.setBounds (c.inEditor);
        grip.bringNativeViewToFront();
        ASSERT_NE (grip.getNativeWindow(), 0u);

        if (! c.inWindow.has_value())
        {
            EXPECT_FALSE (mapped (*connection, grip.getNativeWindow()));
            continue;
        }

        ASSERT_TRUE (mapped (*connection, grip.getNativeWindow()));
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        ASSERT_NE (XGetGeometry (connection->getDisplay(), grip.getNativeWindow(), &root, &x, &y, &width, &height, &border, &depth), 0);
        EXPECT_EQ (juce::Rectangle<int> (x, y, (int) width, (int) height).toString(), c.inWindow->toString());
    }
}
