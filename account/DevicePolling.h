#pragma once

#include <juce_core/juce_core.h>

/** The pace of a device sign-in's token polls. Pure; any thread. */
namespace quill_ark::account
{

/** The longest polling interval taken from an answer: a day is far past
    any code's life, and keeps the wait in milliseconds well in range. */
constexpr int longestPollIntervalSeconds = 24 * 60 * 60;

/** The polling interval a device-code answer asks for, in whole seconds:
    its "interval" (5 when missing), from 1 to longestPollIntervalSeconds. */
int readPollIntervalSeconds (const juce::var& deviceCodeAnswer);

/** When the device code stops being valid, in ms since the epoch: its
    "expiresAt" (ISO 8601), or now plus the default lifetime when that is
    missing, unreadable or not after the epoch. */
juce::int64 readCodeExpiry (const juce::var& deviceCodeAnswer, juce::int64 nowMs, juce::int64 defaultLifetimeMs);

/** The wait before the next poll: the fast delay inside the fast window,
    else the server's interval; plus what "slow_down" answers have added. */
juce::int64 nextPollDelay (juce::int64 nowMs,
                           juce::int64 fastUntilMs,
                           juce::int64 fastDelayMs,
                           juce::int64 intervalMs,
                           juce::int64 slowDownMs);

} // namespace quill_ark::account
