#pragma once

#include "foundation/ApiResponse.h"

namespace quill_ark::token_estimate
{

/** The service's price preview. */
inline constexpr const char* path = "/dialogs/dialog/quillark/preview/tokens-used";

/** The request body for an "estimateTokens" payload, in this order:
    {"variations": integer (1 when absent), "contextDuration": number (0),
    "stemsCount": integer (0)}. The page's "id" is not sent. Pure. */
juce::var bodyFor (const juce::var& payload);

/** The page's id for its estimate as it sent it (text stays text), 0 when
    it sent none. Pure. */
juce::var idOf (const juce::var& payload);

/** The "tokenEstimate" answer to the estimate `id`: {"id", "httpStatus"
    (0 without an answer), "canProceed" and "amount" (the answer's
    "canProceed" and "minBalanceRequestAmount" as sent, null when absent),
    "error" (the answer's first non-empty "error" or "message", else "")}.
    Pure. */
juce::var answerFor (const juce::var& id, const api::Response& response);

/** Asks the service (quietly logged) and logs a refusal under "auth":
    "token estimate refused: " and the status, or "unreachable"; a 402 (too
    few tokens) is an answer, not a refusal. Worker thread. */
api::Response request (const juce::var& body, const juce::String& accessToken);

} // namespace quill_ark::token_estimate
