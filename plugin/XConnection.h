#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

union _XEvent;
struct _XDisplay;

namespace quill_ark
{

/** A connection of our own to the X server, for the windows JUCE cannot make
    (input-only windows laid over the page, the drag source's window).

    JUCE's own connection only dispatches events of windows it created; this
    one reads its events on the message thread (its socket is watched by
    JUCE's event loop) and hands each to the listener of the window it is
    for. Sharing one connection between the drag views and the drag source
    matters: the press on a drag view gives this connection the pointer's
    implicit grab, so the drag source can take the pointer over at once.

    One per process, opened on first use and closed when the last user lets
    go of it. Message thread only. */
class XConnection final
{
public:
    using Window = unsigned long;
    using Atom = unsigned long;

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void handleXEvent (const _XEvent& event) = 0;
    };

    /** The process's connection; null when there is no display. */
    static std::shared_ptr<XConnection> get();

    ~XConnection();

    _XDisplay* getDisplay() const noexcept { return display; }
    Window getRootWindow() const noexcept { return root; }

    /** The atom of a name, made if missing; remembered. */
    Atom atom (const char* name);

    /** A cursor of the user's cursor theme by name ("grab", "grabbing"),
        else the core cursor of that shape; made once, kept until the
        connection closes. */
    unsigned long cursor (const char* themeName, unsigned int coreShape);

    /** Events for the window go to the listener until it is removed. */
    void addListener (Window window, Listener& listener);
    void removeListener (Window window);

    /** Reads and dispatches every event waiting now. Called by the event
        loop; tests may call it too. */
    void dispatchPending();

    /** Sends the queued requests to the server and waits until it has
        handled them; errors they cause are ignored (a window of another
        client can vanish at any time). */
    void syncIgnoringErrors();

    XConnection (const XConnection&) = delete;
    XConnection& operator= (const XConnection&) = delete;

private:
    explicit XConnection (_XDisplay* display);

    _XDisplay* display = nullptr;
    Window root = 0;
    std::map<Window, Listener*> listeners;
    std::map<juce::String, Atom> atoms;
    std::map<juce::String, unsigned long> cursors;
};

} // namespace quill_ark
