#pragma once

#include <juce_events/juce_events.h>

namespace quill_ark::testing
{

/** Runs the message loop until the condition holds; false on time-out. Call
    on the message thread (the test's own). */
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

} // namespace quill_ark::testing
