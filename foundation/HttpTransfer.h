#pragma once

#include "CancelToken.h"

#include <functional>

namespace quill_ark::http
{

/** How a transfer ended. Only `answered` means a complete answer arrived. */
enum class Outcome
{
    answered,
    refusedAddress,   // scheme or host not allowed; nothing was sent
    noConnection,     // could not resolve or connect
    timedOut,         // connection time-out, or nothing moved for the idle time-out
    cancelled,        // the cancel token or the thread's exit flag
    abortedByCaller,  // the upload progress callback returned false
    tooLarge,         // the answer passed the size limit
    cutShort,         // the connection ended before the announced length
    sinkFailed,       // the body receiver refused the data
    failed            // any other transport error
};

/** A short English description of an outcome, for log lines. */
juce::String describe (Outcome outcome);

/** One HTTP exchange, run by perform() on the calling thread. */
struct Request
{
    juce::String url;                 // absolute; checked by api::isAllowedAddress
    juce::String method { "GET" };    // "GET", "POST", "PUT", "DELETE", ...
    juce::StringArray headerLines;    // complete "Name: value" lines, sent in order

    /** The body, read from its current position; nullptr for none. For
        "PUT" with no body an empty body is sent. Not owned. */
    juce::InputStream* body = nullptr;
    juce::int64 bodySize = 0;

    int connectTimeoutMs = 15000;
    /** Ends the transfer when no byte moved either way for this long. */
    int idleTimeoutMs = 15000;
    /** Ends the transfer when it has taken this long in all; 0 for no limit. */
    int totalTimeoutMs = 0;
    /** Limit of the answer's body; negative for none. An answer that
        announces a larger length fails before its body is read. */
    juce::int64 maxBodyBytes = -1;
    /** Redirects are followed (https only, at most 5) only when set. */
    bool followRedirects = false;

    /** Upload progress (bytes sent, total); false aborts the transfer. Called
        on the transfer thread about once a second, and whenever bytes move. */
    std::function<bool (juce::int64, juce::int64)> onUploadProgress;

    /** When set, receives the answer's body as it arrives (with the answer's
        status) instead of Result::body; false aborts as sinkFailed. */
    std::function<bool (int status, const void* data, size_t size)> onBodyData;

    /** Cancels the transfer; when null, the thread's current token is used. */
    api::CancelToken* cancel = nullptr;
};

struct Result
{
    Outcome outcome = Outcome::failed;
    /** The answer's status as far as one arrived; 0 when none (or below 200). */
    int status = 0;
    juce::StringPairArray headers;
    juce::MemoryBlock body;
    juce::int64 bytesReceived = 0;
    /** The announced length of the body; negative when not announced. */
    juce::int64 expectedLength = -1;
    juce::int64 bytesSent = 0;
};

/** Runs the exchange and blocks the calling thread until it ends. Never
    throws; follows no redirect unless asked; speaks only http and https.
    Worker threads only. */
Result perform (const Request& request);

} // namespace quill_ark::http
