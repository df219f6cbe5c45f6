#pragma once

#include "AuthState.h"

namespace quill_ark::account
{

/** The "auth" event's payload: the whole account state as the page reads
    it. Empty fields are sent as "" or 0; only the subscription records, the
    plan-change offer and the coupon's amounts become null. Pure; any
    thread. */
juce::var makeAuthPayload (const AuthState& state);

} // namespace quill_ark::account
