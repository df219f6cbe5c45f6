// JUCE's window system (its X connection) is declared only to files that ask
// for the X headers; this file is compiled without the shared precompiled
// headers so the request takes effect.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "JuceXQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>
// The event loop's entry for running the handler of one descriptor, as the
// plug-in wrappers do for hosts that run the loop themselves.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace quill_ark
{

namespace
{
    // About a frame: a buried event is late by no more than that.
    constexpr int watchIntervalMs = 16;
}

JuceXQueueWatch::JuceXQueueWatch()
{
    if (! juce::Desktop::getInstance().isHeadless())
        startTimer (watchIntervalMs);
}

JuceXQueueWatch::~JuceXQueueWatch()
{
    stopTimer();
}

_XDisplay* JuceXQueueWatch::juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

bool JuceXQueueWatch::dispatchQueued()
{
    auto* display = juceDisplay();

    if (display == nullptr || XEventsQueued (display, QueuedAlready) <= 0)
        return false;

    // JUCE's handler reads until Xlib has nothing left, queue and socket.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
    return true;
}

void JuceXQueueWatch::timerCallback()
{
    dispatchQueued();
}

} // namespace quill_ark
