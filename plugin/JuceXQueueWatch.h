#pragma once

#include <juce_events/juce_events.h>

struct _XDisplay;

namespace quill_ark
{

/** Keeps JUCE's own X events from waiting unseen.

    JUCE reads its connection to the X server when the event loop sees the
    connection's socket readable. Any call that waits for the server's reply
    on that connection (JUCE asks for a window property each time it checks
    whether a window is shown) also reads the events that came meanwhile into
    Xlib's queue, where the socket no longer shows them: such an event (the
    end of a drop, say) waits until some later event wakes the loop, seconds
    or never. This watch looks at Xlib's queue a frame's time apart, which
    costs no request to the server, and hands what waits there to JUCE's own
    handler.

    Shared: hold a juce::SharedResourcePointer while windows of JUCE's are
    open (the editor, a drop target); it watches while anyone holds it and
    does nothing without a display. Message thread only. */
class JuceXQueueWatch final : private juce::Timer
{
public:
    JuceXQueueWatch();
    ~JuceXQueueWatch() override;

    /** JUCE's connection to the X server; null while it has none. */
    static _XDisplay* juceDisplay();

    /** Hands the events waiting in Xlib's queue of JUCE's connection to
        JUCE's handler; false when none were waiting. */
    static bool dispatchQueued();

    JuceXQueueWatch (const JuceXQueueWatch&) = delete;
    JuceXQueueWatch& operator= (const JuceXQueueWatch&) = delete;

private:
    void timerCallback() override;
};

} // namespace quill_ark
