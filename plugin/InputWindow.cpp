#include "InputWindow.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace quill_ark
{

namespace
{
    // What isShowing() says, short of asking the X server whether the
    // window is minimised (a round trip each time): a child window goes
    // with its minimised parent anyway.
    bool visibleUpToItsWindow (const juce::Component& component)
    {
        for (auto* c = &component; c != nullptr; c = c->getParentComponent())
            if (! c->isVisible())
                return false;

        return true;
    }
}

InputWindow::InputWindow (juce::Component& c)
    : juce::ComponentMovementWatcher (&c), area (c), connection (juce::Desktop::getInstance().isHeadless()
                                                                     ? nullptr : XConnection::get())
{
    if (connection != nullptr)
    {
        idleCursor = connection->cursor ("grab", XC_hand2);
        heldCursor = connection->cursor ("grabbing", XC_fleur);
    }

    rebuild();
}

InputWindow::~InputWindow()
{
    destroyWindow();
}

void InputWindow::setCursors (const char* idle, const char* held)
{
    if (connection == nullptr)
        return;

    idleCursor = connection->cursor (idle, XC_hand2);
    heldCursor = connection->cursor (held, XC_fleur);

    if (window != 0)
    {
        XDefineCursor (connection->getDisplay(), window, idleCursor);
        connection->syncIgnoringErrors();
    }
}

void InputWindow::toFront()
{
    if (window == 0)
        return;

    XRaiseWindow (connection->getDisplay(), window);
    connection->syncIgnoringErrors();
}

void InputWindow::componentMovedOrResized (bool, bool)
{
    place();
}

void InputWindow::componentPeerChanged()
{
    rebuild();
}

void InputWindow::componentVisibilityChanged()
{
    place();
}

void InputWindow::rebuild()
{
    destroyWindow();

    auto* peer = area.getPeer();

    if (connection == nullptr || peer == nullptr)
        return;

    parent = (XConnection::Window) (juce::pointer_sized_uint) peer->getNativeHandle();

    if (parent == 0)
        return;

    XSetWindowAttributes attributes {};
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
    attributes.cursor = idleCursor;

    // Input only: it draws nothing, so the page shows through it.
    window = XCreateWindow (connection->getDisplay(), parent, 0, 0, 1, 1, 0, 0, InputOnly,
                            nullptr /* the parent's visual */, CWEventMask | CWCursor, &attributes);
    connection->addListener (window, *this);
    place();
}

void InputWindow::place()
{
    if (window == 0)
        return;

    auto* display = connection->getDisplay();
    auto* peer = area.getPeer();

    if (peer == nullptr || ! visibleUpToItsWindow (area) || area.getWidth() <= 0 || area.getHeight() <= 0)
    {
        XUnmapWindow (display, window);
        connection->syncIgnoringErrors();
        return;
    }

    auto& top = peer->getComponent();
    scale = peer->getPlatformScaleFactor() * (double) top.getDesktopScaleFactor();

    // Only the part the component's parents show: the window lies above
    // everything else in the peer's window (in the Standalone, its title bar
    // too), where a JUCE component would be cut off by its parents.
    auto shown = top.getLocalArea (&area, area.getLocalBounds().toFloat());

    for (auto* ancestor = area.getParentComponent(); ancestor != nullptr; ancestor = ancestor->getParentComponent())
        shown = shown.getIntersection (top.getLocalArea (ancestor, ancestor->getLocalBounds().toFloat()));

    const auto inWindow = (shown * (float) scale).getSmallestIntegerContainer();

    if (inWindow.isEmpty())
    {
        XUnmapWindow (display, window);
        connection->syncIgnoringErrors();
        return;
    }

    origin = area.getLocalPoint (&top, inWindow.getPosition().toFloat() / (float) scale).toDouble();

    XMoveResizeWindow (display, window, inWindow.getX(), inWindow.getY(),
                       (unsigned int) juce::jmax (1, inWindow.getWidth()),
                       (unsigned int) juce::jmax (1, inWindow.getHeight()));
    XMapRaised (display, window);
    connection->syncIgnoringErrors();
}

void InputWindow::destroyWindow()
{
    if (window == 0)
        return;

    connection->removeListener (window);
    // The editor's window may already be gone, and this one with it.
    XDestroyWindow (connection->getDisplay(), window);
    connection->syncIgnoringErrors();
    window = 0;
}

juce::Point<double> InputWindow::toPoints (int x, int y) const
{
    return origin + juce::Point<double> (x / scale, y / scale);
}

void InputWindow::handleXEvent (const _XEvent& e)
{
    const auto& event = reinterpret_cast<const XEvent&> (e);
    auto* display = connection->getDisplay();

    switch (event.type)
    {
        case ButtonPress:
            if (event.xbutton.button != Button1)
                break;

            XDefineCursor (display, window, heldCursor);

            if (onPress != nullptr)
                onPress (toPoints (event.xbutton.x, event.xbutton.y));
            break;

        case MotionNotify:
            if (onMotion != nullptr)
                onMotion (toPoints (event.xmotion.x, event.xmotion.y));
            break;

        case ButtonRelease:
        {
            if (event.xbutton.button != Button1)
                break;

            XDefineCursor (display, window, idleCursor);

            // Super (the Windows key) stands where other systems have Command;
            // Alt alone is not additive.
            const auto additive = (event.xbutton.state & (ShiftMask | ControlMask | Mod4Mask)) != 0;

            if (onRelease != nullptr)
                onRelease (additive);
            break;
        }

        default:
            break;
    }
}

} // namespace quill_ark
