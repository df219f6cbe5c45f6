#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace quill_ark
{

/** Tells a drag from a click on a drag grip: a press that moves 5 points or
    more starts a drag (once per press), a release without such a movement is
    a click. Positions are in points. Message thread only. */
class DragGesture
{
public:
    static constexpr double threshold = 5.0;

    std::function<void()> onDragStart;
    std::function<void (bool additive)> onClick;

    void press (juce::Point<double> at)
    {
        pressed = true;
        dragStarted = false;
        pressPoint = at;
    }

    void move (juce::Point<double> at)
    {
        if (! pressed || dragStarted)
            return;

        const auto offset = at - pressPoint;

        if (offset.x * offset.x + offset.y * offset.y < threshold * threshold)
            return;

        dragStarted = true;

        if (onDragStart != nullptr)
            onDragStart();
    }

    /** Additive when Shift, Control or Super was held at the release. */
    void release (bool additive)
    {
        const auto wasClick = pressed && ! dragStarted;
        pressed = false;

        if (wasClick && onClick != nullptr)
            onClick (additive);
    }

    bool isDragStarted() const noexcept { return dragStarted; }

private:
    bool pressed = false;
    bool dragStarted = false;
    juce::Point<double> pressPoint;
};

} // namespace quill_ark
