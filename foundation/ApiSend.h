#pragma once

#include "ApiResponse.h"
#include "ApiSettings.h"
#include "CancelToken.h"

#include <functional>

namespace quill_ark::api
{

/** How api::send runs one request. */
struct SendOptions
{
    /** "PUT", "DELETE", ...; empty picks GET or POST from the parameter handling. */
    juce::String method;
    Reporting reporting = Reporting::normal;
    /** Set for REST API requests: their bodies are logged (masked) and a 412
        is examined for a version refusal. Clear for the asset host and uploads. */
    bool isApiRequest = true;
    /** Connection time-out; also the longest silence (no byte moving either
        way) before the request gives up. */
    int timeoutMs = apiTimeoutMs;
    /** The longest the whole request may take, so a server that trickles
        its answer cannot hold it forever; 0 for none (uploads, whose length
        follows their size and whose stalls have a watchdog). */
    int deadlineMs = apiDeadlineMs;
    /** Limit of the answer's body; a larger answer gives status 0. */
    juce::int64 maxAnswerBytes = api::maxAnswerBytes;
    /** Upload progress (bytes sent, total); false aborts. Transfer thread. */
    std::function<bool (juce::int64, juce::int64)> onProgress;
    /** A streamed body sent instead of the URL's post data. Not owned. */
    juce::InputStream* body = nullptr;
    juce::int64 bodySize = 0;
    /** The request's cancel token; null uses the thread's current one. */
    CancelToken* cancel = nullptr;
};

/** The request core: logs the request (secrets masked), refuses addresses
    outside the allowed schemes and tokens bound for another origin, sends,
    reads the answer (size-limited), logs it and, for an API request
    answered 412, checks for a version refusal. Follows no redirect. Blocks
    the calling worker thread; never throws. */
Response send (const juce::URL& url,
               juce::URL::ParameterHandling handling,
               const juce::String& headers,
               const SendOptions& options);

/** Logs an answer line for the response. Any thread. */
void trace (const Response& response, Reporting reporting);

} // namespace quill_ark::api
