#include "XConnection.h"

#include "XErrorTrap.h"
#include "foundation/Guarded.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/Xcursor/Xcursor.h>

namespace quill_ark
{

namespace
{
    std::weak_ptr<XConnection>& current()
    {
        static std::weak_ptr<XConnection> connection;
        return connection;
    }

    // Xlib's error handler is process-wide, and inside a host it may be one
    // that ends the process. Errors on this connection are expected (other
    // clients' windows vanish at any time) and ignored; the rest go where
    // they went before.
    Display* ownDisplay = nullptr;
    XErrorHandler previousHandler = nullptr;

    int handleError (Display* display, XErrorEvent* event)
    {
        if (display == ownDisplay)
            return 0;

        return previousHandler != nullptr ? previousHandler (display, event) : 0;
    }
}

std::shared_ptr<XConnection> XConnection::get()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto existing = current().lock())
        return existing;

    // Xlib is thread-safe by itself from libX11 1.8 on; the call keeps older
    // ones safe and does nothing when a connection already exists.
    XInitThreads();

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return nullptr;

    std::shared_ptr<XConnection> connection (new XConnection (display));
    current() = connection;
    return connection;
}

XConnection::XConnection (_XDisplay* d)
    : display (d), root (DefaultRootWindow (d))
{
    ownDisplay = display;
    previousHandler = XSetErrorHandler (handleError);

    juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display),
                                              [this] (int) { dispatchPending(); });
}

XConnection::~XConnection()
{
    juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));

    for (const auto& [name, made] : cursors)
        XFreeCursor (display, made);

    XCloseDisplay (display);

    // A handler someone put in place since stays.
    if (const auto replaced = XSetErrorHandler (previousHandler); replaced != handleError)
        XSetErrorHandler (replaced);

    ownDisplay = nullptr;
}

XConnection::Atom XConnection::atom (const char* name)
{
    const juce::String key (name);

    if (const auto found = atoms.find (key); found != atoms.end())
        return found->second;

    const auto made = XInternAtom (display, name, False);
    atoms[key] = made;
    return made;
}

unsigned long XConnection::cursor (const char* themeName, unsigned int coreShape)
{
    const juce::String key (themeName);

    if (const auto found = cursors.find (key); found != cursors.end())
        return found->second;

    auto made = XcursorLibraryLoadCursor (display, themeName);

    if (made == 0)
        made = XCreateFontCursor (display, coreShape);

    cursors[key] = made;
    return made;
}

void XConnection::addListener (Window window, Listener& listener)
{
    listeners[window] = &listener;
}

void XConnection::removeListener (Window window)
{
    listeners.erase (window);
}

void XConnection::dispatchPending()
{
    // A listener may let go of the last hold on the connection.
    const auto keepAlive = current().lock();
    ScopedXErrorTrap trap;

    do
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            // Selection requests name the owner in another field than the rest.
            const auto window = event.type == SelectionRequest ? event.xselectionrequest.owner
                                                               : event.xany.window;

            if (const auto found = listeners.find (window); found != listeners.end())
                found->second->handleXEvent (event);
        }

        // What the listeners asked for reaches the server now, with its
        // errors inside the trap; events read meanwhile go round again.
        XSync (display, False);
    }
    while (XEventsQueued (display, QueuedAlready) > 0);
}

void XConnection::syncIgnoringErrors()
{
    {
        ScopedXErrorTrap trap;
        XSync (display, False);
    }

    // Waiting for the server reads the events that came meanwhile into
    // Xlib's queue, where the socket no longer shows them.
    if (XEventsQueued (display, QueuedAlready) > 0)
    {
        std::weak_ptr<XConnection> weak = current();

        guarded::callAsync ("plugin", "an X event", [weak]
        {
            if (auto connection = weak.lock())
                connection->dispatchPending();
        });
    }
}

} // namespace quill_ark
