#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace quill_ark
{

/** A call that any number of requests run once, and no sooner than an
    interval after its last run. For announcements that work on a worker
    makes due in bursts (a thousand clips becoming ready): the message loop
    then runs the call a few times a second at most, rather than once per
    result, and gets back to the host's own events between runs.

    Every member runs on the message thread; destroying the object drops a
    request not yet run. */
class CoalescedCall final : private juce::Timer
{
public:
    /** `category` and `what` name an exception the call throws when a
        request runs it (string literals): it is logged under `category` as
        "<what> failed: ...", and goes no further, as from any entry the
        framework calls. */
    CoalescedCall (const char* category, const char* what, std::function<void()> call, int intervalMs);
    ~CoalescedCall() override;

    /** Asks for the call: at once on the next turn of the loop when it has
        not run for the interval, otherwise when the interval is over.
        Nothing more while a request is waiting. Each run starts no sooner
        than the interval after the start of the one before. */
    void request();

    /** Runs the call now; a request waiting is then dropped. An exception
        the call throws reaches the caller. */
    void runNow();

    bool isPending() const noexcept { return pending; }

private:
    void timerCallback() override;

    const char* category;
    const char* what;
    std::function<void()> call;
    const int intervalMs;
    bool pending = false;
    double lastRunMs = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE (CoalescedCall)
};

} // namespace quill_ark
