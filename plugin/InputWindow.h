#pragma once

#include "XConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quill_ark
{

/** An invisible, input-only X window kept over a component's area.

    The page is another process's window embedded in the editor, so the
    pointer over it never reaches a JUCE component; a child window of the
    editor's window stacked above the page does. This one follows the
    component (position, size, visibility, the window it is in) over the
    part of it that its parents show, shows a
    cursor of its own and reports the left button's press, motion and release
    in the component's coordinates (points).

    Without a display it makes no window and reports nothing. Message thread
    only. */
class InputWindow final : private juce::ComponentMovementWatcher,
                          private XConnection::Listener
{
public:
    explicit InputWindow (juce::Component& area);
    ~InputWindow() override;

    std::function<void (juce::Point<double>)> onPress;
    std::function<void (juce::Point<double>)> onMotion;
    /** Additive when Shift, Control or Super was held at the release. */
    std::function<void (bool additive)> onRelease;

    /** Cursor theme names shown while the button is up and while it is held. */
    void setCursors (const char* idle, const char* held);

    /** Stacks the window above its siblings (the page among them). */
    void toFront();

    /** The X window while one exists, else 0. */
    XConnection::Window getWindow() const noexcept { return window; }

private:
    juce::Component& area;
    std::shared_ptr<XConnection> connection;
    XConnection::Window window = 0;
    XConnection::Window parent = 0;
    unsigned long idleCursor = 0, heldCursor = 0;
    double scale = 1.0;
    /** Where the window's corner lies in the component, in points. */
    juce::Point<double> origin;

    void componentMovedOrResized (bool moved, bool resized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void handleXEvent (const _XEvent& event) override;

    void rebuild();
    void place();
    void destroyWindow();
    juce::Point<double> toPoints (int x, int y) const;
};

} // namespace quill_ark
