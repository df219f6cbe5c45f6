#include <plugin/ExternalDragHotspot.h>
#include <plugin/ExternalDropZone.h>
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
                                    CopyFromParent, CWEventMask, &attributes);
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

    // On a bare X server JUCE's window asks for properties no window manager
    // has named yet, and outside a stand-alone program JUCE leaves the
    // errors to Xlib's default, which ends the process.
    ScopedXErrorTrap bareServer;

    TemporaryFolder folder;
    const auto file = folder / "reference.wav";
    ASSERT_TRUE (file.replaceWithText ("RIFF"));

    TopWindow window;
    ExternalDropZone zone;
    window.addAndMakeVisible (zone);
    zone.setBounds (200, 100, 150, 150);
    ASSERT_TRUE (pumpUntil ([&] { return window.isShowing(); }));

    std::vector<bool> hovers;
    juce::StringArray dropped;
    zone.onHover = [&] (bool over) { hovers.push_back (over); };
    zone.onFilesDropped = [&] (const juce::StringArray& paths) { dropped = paths; };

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

    ASSERT_TRUE (pumpUntil ([&] { return outcome.has_value() && ! dropped.isEmpty(); }, 40000));
    EXPECT_EQ (dropped, juce::StringArray (file.getFullPathName()));
    // JUCE speaks version 3 of the protocol, which cannot say.
    EXPECT_EQ (describe (*outcome), "unknown");
    EXPECT_EQ (hovers.front(), true);
    EXPECT_EQ (hovers.back(), false);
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
