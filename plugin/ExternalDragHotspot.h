#pragma once

#include "DragGesture.h"
#include "InputWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quill_ark
{

/** An invisible drag grip laid over one of the page's grips.

    An input-only window above the page takes the pointer there (the page is
    another process's window): a press that moves 5 points starts a drag
    (onDragStart, once per press), a release without such a movement is a
    click (onClick; additive with Shift, Control or Super). The cursor is an
    open hand, a closed one while the button is down.

    The component itself takes no mouse clicks. Message thread only. */
class ExternalDragHotspot final : public juce::Component
{
public:
    ExternalDragHotspot();
    ~ExternalDragHotspot() override;

    std::function<void()> onDragStart;
    std::function<void (bool additive)> onClick;

    /** Hands the two callbacks to the grip and stacks its window above its
        siblings (the page and the drop zones). */
    void bringNativeViewToFront();

    /** The pointer's press, motion and release over the grip, in the
        component's points; the input window calls them, tests may too. */
    void handlePress (juce::Point<double> at) { gesture.press (at); }
    void handleMotion (juce::Point<double> at) { gesture.move (at); }
    void handleRelease (bool additive) { gesture.release (additive); }

    /** The grip's input window, 0 without a display. */
    XConnection::Window getNativeWindow() const noexcept;

    void resized() override;

private:
    DragGesture gesture;
    std::unique_ptr<InputWindow> native;

    JUCE_DECLARE_NON_COPYABLE (ExternalDragHotspot)
};

} // namespace quill_ark
