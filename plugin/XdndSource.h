#pragma once

#include "DragBackend.h"
#include "XConnection.h"

#include <juce_events/juce_events.h>

namespace quill_ark
{

/** A drag source speaking the X drag-and-drop protocol (XDND) itself, up to
    version 5, so that it learns whether the target took the files: in
    version 5 the target's "finished" message carries an accepted flag.

    It offers the files as "text/uri-list" (one percent-escaped file:// URI
    per line), takes the pointer and the keyboard (Escape cancels) for the
    drag's length, keeps one position message outstanding at a time, sends
    the last position before the drop and waits for its answer, and never
    drops onto a window of this process.

    Outcomes: accepted or refused as the version 5 target said; refused when
    the drag was cancelled or released where nothing accepts files; unknown
    for an older target or when no "finished" came within the time-out (the
    source window and the data stay offered until then).

    Message thread only. */
class XdndSource final : public DragBackend,
                         private XConnection::Listener,
                         private juce::Timer
{
public:
    /** Whether a window (a top-level or a window found under the pointer) is
        this process's own. */
    using OwnWindowTest = std::function<bool (XConnection::Window)>;

    /** Without a test, the windows of JUCE's peers count as own. */
    explicit XdndSource (std::shared_ptr<XConnection> connection, OwnWindowTest isOwnWindow = {});
    ~XdndSource() override;

    bool startDrag (const juce::StringArray& paths, Completion onEnded) override;

    /** How long to wait for the target's answer after the release; about
        30 s unless a test shortens it. */
    void setAnswerTimeout (int milliseconds) { answerTimeoutMs = milliseconds; }

    /** Whether a drag runs (from the start until its outcome is known). */
    bool isDragging() const noexcept { return stage != Stage::idle; }

    /** After the drop, until the target's "finished" or the time-out. */
    bool isAwaitingAnswer() const override { return stage == Stage::awaitingFinish; }

    /** The file:// URI list offered for the paths. */
    static std::string makeUriList (const juce::StringArray& paths);

private:
    enum class Stage { idle, following, awaitingStatus, awaitingFinish };

    std::shared_ptr<XConnection> connection;
    OwnWindowTest isOwnWindow;
    int answerTimeoutMs = 30000;

    Stage stage = Stage::idle;
    Completion completion;
    std::string uriList;
    XConnection::Window sourceWindow = 0;
    unsigned long grabCursor = 0;

    XConnection::Window target = 0;
    int targetVersion = 0;
    bool targetAccepts = false;
    bool positionOutstanding = false;
    bool positionWaiting = false;
    int pointerX = 0, pointerY = 0;
    unsigned long lastTime = 0;

    void handleXEvent (const _XEvent& event) override;
    void timerCallback() override;

    void moveTo (int x, int y, unsigned long time);
    void release (unsigned long time);
    void handleStatus (const _XEvent& event);
    void handleFinished (const _XEvent& event);
    void answerSelectionRequest (const _XEvent& event);
    void dropOrLeave();

    XConnection::Window findTarget (int x, int y, int& version);
    int awareVersion (XConnection::Window window);
    void sendToTarget (const char* messageName, long l1, long l2, long l3, long l4);
    void sendPosition();
    void leaveTarget();

    void finish (DragOutcome outcome);
    void tearDown();

    JUCE_DECLARE_NON_COPYABLE (XdndSource)
};

} // namespace quill_ark
