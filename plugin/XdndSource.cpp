/*
 * Runs the source side of an XDND file drag from one off-screen window that holds the pointer grab
 * and the XdndSelection. startDrag moves the stage from idle to following, where pointer events
 * choose a target and send it positions, with one unanswered at a time. The release moves on to
 * awaitingStatus until the last position is answered, then to awaitingFinish once the drop is
 * sent, and a timer bounds both waits. A running drag ends through finish, which tears the window
 * down before it reports the outcome; destroying the object ends it without a report.
 */
#include "XdndSource.h"

#include "foundation/Log.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

namespace quill_ark
{

namespace
{
    // A target is spoken to at the lower of its version and ours: one that announces 4 gets 4, one
    // that announces 7 gets 5, and one that announces 2 is not offered the drag.
    constexpr int ourVersion = 5;
    constexpr int oldestVersion = 3;

    void logLine (log::Level level, const juce::String& message)
    {
        if (log::isEnabled (level))
            log::write (level, "drag", message);
    }

    // The default own-window test: compares the window with the native handle of each JUCE peer in
    // this process, so that findTarget treats the plug-in's own windows as no target.
    bool isJucePeerWindow (XConnection::Window window)
    {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                if ((XConnection::Window) (juce::pointer_sized_uint) peer->getNativeHandle() == window)
                    return true;

        return false;
    }
}

juce::String describe (DragOutcome outcome)
{
    switch (outcome)
    {
        case DragOutcome::accepted: return "accepted";
        case DragOutcome::refused:  return "refused";
        case DragOutcome::unknown:  return "unknown";
    }

    return "unknown";
}

// A test given by the caller replaces the peer check, it does not add to it.
XdndSource::XdndSource (std::shared_ptr<XConnection> c, OwnWindowTest test)
    : connection (std::move (c)),
      isOwnWindow (test != nullptr ? std::move (test) : OwnWindowTest (isJucePeerWindow))
{
    jassert (connection != nullptr);
}

XdndSource::~XdndSource()
{
    // A target that is only being hovered over is told that the drag is gone. In awaitingFinish
    // the drop has already been sent, so a leave would contradict it.
    if (stage == Stage::following || stage == Stage::awaitingStatus)
        leaveTarget();

    tearDown();
}

std::string XdndSource::makeUriList (const juce::StringArray& paths)
{
    std::string list;

    for (const auto& path : paths)
    {
        list += "file://";

        for (const auto byte : path.toStdString())
        {
            // Bytes above 127 may be negative as plain char; unsigned, they give valid indexes
            // into the hex digits below.
            const auto c = (unsigned char) byte;
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                               || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';

            if (plain)
            {
                list += (char) c;
            }
            else
            {
                static const char* hex = "0123456789ABCDEF";
                list += '%';
                list += hex[c >> 4];
                list += hex[c & 15];
            }
        }

        list += "\r\n";
    }

    return list;
}

// False means that no drag began and onEnded will not be called: one is already running, there are
// no paths, or the pointer could not be grabbed. If the button is already up with no target under
// the pointer, onEnded runs before this returns true.
bool XdndSource::startDrag (const juce::StringArray& paths, Completion onEnded)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (stage != Stage::idle || paths.isEmpty())
        return false;

    auto* display = connection->getDisplay();

    // The grab needs a window that is mapped; one pixel off screen, kept out
    // of the window manager's hands.
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    sourceWindow = XCreateWindow (display, connection->getRootWindow(), -10, -10, 1, 1, 0,
                                  CopyFromParent, InputOutput, nullptr /* the parent's visual */,
                                  CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow (display, sourceWindow);
    connection->addListener (sourceWindow, *this);

    // Some targets read the data as soon as the pointer enters them, so the
    // selection is ours from the start.
    XSetSelectionOwner (display, connection->atom ("XdndSelection"), sourceWindow, CurrentTime);

    grabCursor = connection->cursor ("grabbing", XC_fleur);
    // The third argument (owner_events) is False, so pointer events are reported to sourceWindow
    // wherever the pointer is, and reach handleXEvent through the listener added above.
    const auto grabbed = XGrabPointer (display, sourceWindow, False,
                                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                       GrabModeAsync, GrabModeAsync, None, grabCursor, CurrentTime);

    if (grabbed != GrabSuccess)
    {
        logLine (log::error, "could not take the pointer for the drag (grab status " + juce::String (grabbed) + ")");
        tearDown();
        return false;
    }

    // The result is not looked at: without the keyboard the drag still follows the pointer, it
    // just does not see Escape.
    XGrabKeyboard (display, sourceWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);

    // Set before the pointer is queried, because the calls below can already carry the drag to its
    // release or its end; setting the stage after them would overwrite that.
    uriList = makeUriList (paths);
    completion = std::move (onEnded);
    stage = Stage::following;
    target = 0;

    // The pointer may already be over a target.
    ::Window rootReturn = 0, childReturn = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;

    if (XQueryPointer (display, connection->getRootWindow(), &rootReturn, &childReturn,
                       &rootX, &rootY, &winX, &winY, &mask))
    {
        moveTo (rootX, rootY, CurrentTime);

        // Released before the pointer was ours: no release event will come.
        if ((mask & (Button1Mask | Button2Mask | Button3Mask)) == 0)
            release (CurrentTime);
    }

    // Pushes the requests above to the server now. Events that Xlib reads during the wait are
    // dispatched later by a message of their own.
    connection->syncIgnoringErrors();
    return true;
}

void XdndSource::handleXEvent (const _XEvent& e)
{
    const auto& event = reinterpret_cast<const XEvent&> (e);

    switch (event.type)
    {
        case MotionNotify:
            if (stage == Stage::following)
                moveTo (event.xmotion.x_root, event.xmotion.y_root, event.xmotion.time);
            break;

        case ButtonRelease:
            if (stage == Stage::following)
            {
                // The button can come up at a point that no motion event reported, so the target
                // is brought up to date before the release is handled.
                moveTo (event.xbutton.x_root, event.xbutton.y_root, event.xbutton.time);
                release (event.xbutton.time);
            }
            break;

        case KeyPress:
            // Index 0 looks up the key without its modifiers, so Shift with Escape cancels too.
            // Once the button is up, Escape no longer has any effect.
            if (stage == Stage::following
                && XLookupKeysym (const_cast<XKeyEvent*> (&event.xkey), 0) == XK_Escape)
            {
                logLine (log::info, "drag cancelled with Escape");
                leaveTarget();
                finish (DragOutcome::refused);
            }
            break;

        case ClientMessage:
            // The first field names the window that answers. A late answer from a target the
            // pointer has left does not match and is dropped, and so is a zero field while there
            // is no target.
            if ((XConnection::Window) event.xclient.data.l[0] != target || target == 0)
                break;

            if (event.xclient.message_type == connection->atom ("XdndStatus"))
                handleStatus (e);
            else if (event.xclient.message_type == connection->atom ("XdndFinished"))
                handleFinished (e);
            break;

        case SelectionRequest:
            answerSelectionRequest (e);
            break;

        default:
            break;
    }
}

void XdndSource::moveTo (int x, int y, unsigned long time)
{
    pointerX = x;
    pointerY = y;
    lastTime = time;

    int version = 0;
    const auto under = findTarget (x, y, version);

    if (under != target)
    {
        // Must come before target is replaced, since the leave message goes to the window that
        // target still names.
        leaveTarget();
        target = under;
        targetVersion = version;
        targetAccepts = false;
        positionOutstanding = false;

        // The version sits in the top byte of its field, so 5 is sent as 0x05000000. The only type
        // on offer follows in the next field.
        if (target != 0)
        {
            // Bit 0 of the second field would say "more than three types".
            sendToTarget ("XdndEnter", (long) targetVersion << 24,
                          (long) connection->atom ("text/uri-list"), 0, 0);
        }
    }

    if (target == 0)
        return;

    // One position at a time: a target that answers slowly is told only
    // where the pointer is once it has answered.
    if (positionOutstanding)
        positionWaiting = true;
    else
        sendPosition();
}

// Sends the pointer's place as it is now, so the moves held back while an answer was due shrink to
// the latest one. X goes in the upper 16 bits and y in the lower: 300, 200 is sent as 0x012C00C8.
// The mask keeps a negative y from spilling into x.
void XdndSource::sendPosition()
{
    positionWaiting = false;
    positionOutstanding = true;
    sendToTarget ("XdndPosition", 0, ((long) pointerX << 16) | (pointerY & 0xffff), (long) lastTime,
                  (long) connection->atom ("XdndActionCopy"));
}

void XdndSource::release (unsigned long time)
{
    lastTime = time;

    // The pointer is the user's again at once; the target's answers may
    // still take a while.
    XUngrabPointer (connection->getDisplay(), CurrentTime);
    XUngrabKeyboard (connection->getDisplay(), CurrentTime);

    if (target == 0)
    {
        finish (DragOutcome::refused);
        return;
    }

    // Stage and timer are set before dropOrLeave, which replaces both: either with awaitingFinish
    // and a fresh timeout, or with idle and a stopped timer.
    stage = Stage::awaitingStatus;
    startTimer (answerTimeoutMs);

    // The drop must land where the pointer was released: wait for the
    // answer to that position first.
    if (! positionOutstanding)
        dropOrLeave();
}

// Each answer frees the way for the next position. If the button is released with position A
// unanswered and B waiting, the answer to A only sends B, and the answer to B decides about the
// drop. The timer is not restarted in between, so both answers must come within one timeout from
// the release.
void XdndSource::handleStatus (const _XEvent& e)
{
    const auto& event = reinterpret_cast<const XEvent&> (e);
    targetAccepts = (event.xclient.data.l[1] & 1) != 0;
    positionOutstanding = false;

    if (stage == Stage::following && positionWaiting)
        sendPosition();
    else if (stage == Stage::awaitingStatus)
    {
        if (positionWaiting)
            sendPosition();
        else
            dropOrLeave();
    }
}

void XdndSource::dropOrLeave()
{
    if (! targetAccepts)
    {
        leaveTarget();
        finish (DragOutcome::refused);
        return;
    }

    stage = Stage::awaitingFinish;
    // Restarts the timer, so the target has the full timeout to take the data, however long its
    // last status took.
    startTimer (answerTimeoutMs);
    sendToTarget ("XdndDrop", 0, (long) lastTime, 0, 0);
}

void XdndSource::handleFinished (const _XEvent& e)
{
    // Only a target that has been sent the drop can finish it; an earlier message of this kind
    // changes nothing.
    if (stage != Stage::awaitingFinish)
        return;

    const auto& event = reinterpret_cast<const XEvent&> (e);

    if (targetVersion < 5)
    {
        logLine (log::info, "the drop target speaks drag protocol version " + juce::String (targetVersion)
                              + ", which does not say whether it took the files - keeping them");
        finish (DragOutcome::unknown);
        return;
    }

    // From version 5 on, bit 0 of this field says whether the target carried out the drop.
    finish ((event.xclient.data.l[1] & 1) != 0 ? DragOutcome::accepted : DragOutcome::refused);
}

// The outcome depends on how far the drag got: before the drop was sent the target cannot have
// taken the files, after it nobody here can tell. JUCE timers repeat, hence the stop.
void XdndSource::timerCallback()
{
    stopTimer();

    if (stage == Stage::awaitingStatus)
    {
        // Nothing was dropped: the target never confirmed the last position.
        logLine (log::warn, "the drop target did not answer the last position - nothing was dropped");
        leaveTarget();
        finish (DragOutcome::refused);
    }
    else if (stage == Stage::awaitingFinish)
    {
        logLine (log::warn, "the drop target did not say within "
                              + juce::String (answerTimeoutMs / 1000.0, 1)
                              + " s whether it took the files - keeping them");
        finish (DragOutcome::unknown);
    }
}

// Sends a reply to every request, even one it cannot serve, so that the requestor is not left
// waiting.
void XdndSource::answerSelectionRequest (const _XEvent& e)
{
    const auto& request = reinterpret_cast<const XEvent&> (e).xselectionrequest;
    auto* display = connection->getDisplay();

    XEvent reply {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that it gets nothing; this is replaced only after data has been put
    // on its window.
    reply.xselection.property = None;

    // Old clients leave the property out and mean the target's name. The
    // request's time is not checked: some targets send unusable ones.
    const auto property = request.property != None ? request.property : request.target;
    const auto uriListAtom = connection->atom ("text/uri-list");

    if (stage != Stage::idle && request.selection == connection->atom ("XdndSelection"))
    {
        if (request.target == uriListAtom)
        {
            XChangeProperty (display, request.requestor, property, uriListAtom, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (uriList.data()), (int) uriList.size());
            reply.xselection.property = property;
        }
        else if (request.target == connection->atom ("TARGETS"))
        {
            // Xlib takes 32-bit format items as an array of longs, which Atom is, even where a
            // long has 64 bits. The length passed is two items, not bytes.
            const Atom offered[] = { connection->atom ("TARGETS"), uriListAtom };
            XChangeProperty (display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (offered), 2);
            reply.xselection.property = property;
        }
    }

    XSendEvent (display, request.requestor, False, NoEventMask, &reply);
}

// Reads the drag protocol version a window announces; 0 when the property is missing, has another
// type or format, or the window has vanished.
int XdndSource::awareVersion (XConnection::Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    int version = 0;

    if (XGetWindowProperty (connection->getDisplay(), window, connection->atom ("XdndAware"), 0, 1, False,
                            XA_ATOM, &type, &format, &count, &remaining, &data) == Success
        && type == XA_ATOM && format == 32 && count == 1 && data != nullptr)
        version = (int) *reinterpret_cast<const unsigned long*> (data);

    // The property can come back with data that fails the checks above, so it is freed whether or
    // not it was used.
    if (data != nullptr)
        XFree (data);

    return version;
}

// Each round asks for the child of the current window that contains the point, always in root
// coordinates. With a frame around an application window, the first round finds the frame, which
// announces nothing, and the second finds the application. version is written only when a target
// is returned.
XConnection::Window XdndSource::findTarget (int x, int y, int& version)
{
    auto* display = connection->getDisplay();
    const auto root = connection->getRootWindow();
    auto window = root;

    // From the top-level window under the pointer downwards, the first
    // window that says it takes drops (a window manager's frame does not;
    // the application's window inside it does).
    for (int depth = 0; depth < 16; ++depth)
    {
        ::Window child = 0;
        int localX = 0, localY = 0;

        if (! XTranslateCoordinates (display, root, window, x, y, &localX, &localY, &child) || child == None)
            return 0;

        window = child;

        // One of our own windows ends the search, and nothing inside it is looked at.
        if (window == sourceWindow || isOwnWindow (window))
            return 0;

        if (const auto aware = awareVersion (window); aware != 0)
        {
            if (aware < oldestVersion)
                return 0;

            // A target answers only the versions it knows.
            version = juce::jmin (ourVersion, aware);
            return window;
        }
    }

    return 0;
}

void XdndSource::sendToTarget (const char* messageName, long l1, long l2, long l3, long l4)
{
    if (target == 0)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = connection->getDisplay();
    event.xclient.window = target;
    event.xclient.message_type = connection->atom (messageName);
    event.xclient.format = 32;
    // The source window goes first in each message, so the target knows where to send its answers.
    event.xclient.data.l[0] = (long) sourceWindow;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    XSendEvent (connection->getDisplay(), target, False, NoEventMask, &event);
}

// Also clears the two position flags, since no answer from the old target will be accepted any
// more. targetAccepts is left alone; moveTo resets it when the pointer reaches another target.
void XdndSource::leaveTarget()
{
    if (target != 0)
        sendToTarget ("XdndLeave", 0, 0, 0, 0);

    target = 0;
    positionOutstanding = false;
    positionWaiting = false;
}

// Brings the object back to idle from any stage, including a failed grab, and does nothing to the
// server when the window is already gone. The completion is left to finish.
void XdndSource::tearDown()
{
    stopTimer();

    if (sourceWindow != 0)
    {
        auto* display = connection->getDisplay();
        XUngrabPointer (display, CurrentTime);
        XUngrabKeyboard (display, CurrentTime);
        // Taken off the listeners before the window is destroyed, so events still queued for it
        // are not delivered here.
        connection->removeListener (sourceWindow);
        // The selection goes with its window.
        XDestroyWindow (display, sourceWindow);
        sourceWindow = 0;
        connection->syncIgnoringErrors();
    }

    stage = Stage::idle;
    target = 0;
    uriList.clear();
}

void XdndSource::finish (DragOutcome outcome)
{
    logLine (outcome == DragOutcome::unknown ? log::warn : log::info,
             "drag ended: " + describe (outcome));

    // Moved out before the teardown so that the callback is called with the object idle again,
    // when it may start the next drag and store a new completion. The explicit nullptr is needed
    // because a moved-from std::function may still hold something.
    auto ended = std::move (completion);
    completion = nullptr;
    tearDown();

    if (ended != nullptr)
        ended (outcome);
}

} // namespace quill_ark
