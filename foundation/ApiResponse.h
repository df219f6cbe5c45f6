#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::api
{

/** The result of every API request, asset-host read and upload. */
struct Response
{
    /** HTTP status; 0 means no complete answer came (no connection, time-out,
        cancelled, refused address, or an answer cut short or too large). */
    int statusCode = 0;
    /** The body parsed as JSON; void when empty or not JSON. */
    juce::var json;
    /** The whole body as text. */
    juce::String text;
    /** The answer's headers; keys compare ignoring case. */
    juce::StringPairArray headers;
    /** Why no answer came, in a few words ("timed out", "cancelled", ...);
        empty when one did. For logs and diagnostics, not for users. */
    juce::String failure;

    /** Whether the request was ended on purpose (its thread's work was
        stopped or its token cancelled) rather than left unanswered. */
    bool wasCancelled() const { return statusCode == 0 && failure == "cancelled"; }
};

/** How a request is logged. */
enum class Reporting
{
    normal = 0, // request line at info, failed answers at error
    quiet = 1   // request line and every answer at debug
};

} // namespace quill_ark::api
