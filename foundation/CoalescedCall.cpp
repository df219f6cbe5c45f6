#include "foundation/CoalescedCall.h"

#include "foundation/Guarded.h"

#include <cmath>

namespace quill_ark
{

CoalescedCall::CoalescedCall (const char* logCategory, const char* whatItDoes, std::function<void()> c, int interval)
    : category (logCategory), what (whatItDoes), call (std::move (c)), intervalMs (interval)
{
}

CoalescedCall::~CoalescedCall()
{
    stopTimer();
}

void CoalescedCall::request()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pending)
        return;

    pending = true;
    const auto sinceLast = juce::Time::getMillisecondCounterHiRes() - lastRunMs;
    startTimer (juce::jmax (1, (int) std::ceil ((double) intervalMs - sinceLast)));
}

void CoalescedCall::runNow()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopTimer();
    pending = false;
    lastRunMs = juce::Time::getMillisecondCounterHiRes();

    if (call)
        call();
}

void CoalescedCall::timerCallback()
{
    // JUCE's timer thread can fire a newly started timer early (it counts
    // time that passed before the timer was started): wait out the rest.
    const auto remaining = (double) intervalMs - (juce::Time::getMillisecondCounterHiRes() - lastRunMs);

    if (remaining >= 1.0)
    {
        startTimer ((int) std::ceil (remaining));
        return;
    }

    guarded::run (category, what, [this] { runNow(); });
}

} // namespace quill_ark
