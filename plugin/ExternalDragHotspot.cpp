#include "ExternalDragHotspot.h"

namespace quill_ark
{

ExternalDragHotspot::ExternalDragHotspot()
{
    setInterceptsMouseClicks (false, false);
    native = std::make_unique<InputWindow> (*this);
    native->onPress = [this] (juce::Point<double> at) { handlePress (at); };
    native->onMotion = [this] (juce::Point<double> at) { handleMotion (at); };
    native->onRelease = [this] (bool additive) { handleRelease (additive); };
}

ExternalDragHotspot::~ExternalDragHotspot()
{
    // The window first: no event may reach callbacks being destroyed.
    native.reset();
}

void ExternalDragHotspot::bringNativeViewToFront()
{
    gesture.onDragStart = onDragStart;
    gesture.onClick = onClick;
    native->toFront();
}

XConnection::Window ExternalDragHotspot::getNativeWindow() const noexcept
{
    return native->getWindow();
}

void ExternalDragHotspot::resized()
{
    // The input window follows the component by itself.
}

} // namespace quill_ark
