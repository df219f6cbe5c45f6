/*
 * Sets the pace of a device sign-in: runSignIn reads the interval and the expiry once from the
 * server's answer, and pollForToken asks for a delay before each request.
 */
#include "DevicePolling.h"
#include "AccountJson.h"

#include "foundation/JsonReading.h"

namespace quill_ark::account
{

int readPollIntervalSeconds (const juce::var& answer)
{
    const auto* object = answer.getDynamicObject();

    if (object == nullptr || ! object->hasProperty ("interval"))
        return 5;

    // Null, objects and arrays convert to 0, which counts as 1 like every
    // interval below it.
    return (int) api::clampedInteger (answer["interval"], 1, 1, longestPollIntervalSeconds);
}

juce::int64 readCodeExpiry (const juce::var& answer, juce::int64 nowMs, juce::int64 defaultLifetimeMs)
{
    const auto text = api::getStringProperty (answer, { "expiresAt" });

    if (text.isNotEmpty())
    {
        const auto parsed = juce::Time::fromISO8601 (text).toMilliseconds();

        // Text that cannot be parsed gives 0 and falls back to the default lifetime. A time
        // already past is returned as it is, which ends the polling at once.
        if (parsed > 0)
            return parsed;
    }

    return nowMs + defaultLifetimeMs;
}

juce::int64 nextPollDelay (juce::int64 nowMs,
                           juce::int64 fastUntilMs,
                           juce::int64 fastDelayMs,
                           juce::int64 intervalMs,
                           juce::int64 slowDownMs)
{
    // The slow-down counts in both phases: with delays of 1000 and 5000 and a slow-down of 5000,
    // the wait is 6000 before fastUntilMs and 10000 from it on.
    return (nowMs < fastUntilMs ? fastDelayMs : intervalMs) + slowDownMs;
}

} // namespace quill_ark::account
