/*
 * Sends one HTTP request and turns its outcome into a Response. send works out method, address and
 * body, applies the two address checks, runs the transfer on the calling thread and parses what
 * came back. A refused or unanswered request returns status 0 with the reason in failure, so
 * callers handle both alike. Both ends pass through trace, which picks the log level. No state is
 * kept here between calls.
 */
#include "ApiSend.h"
#include "AddressPolicy.h"
#include "HttpTransfer.h"
#include "JsonParse.h"
#include "Log.h"
#include "LogRedaction.h"
#include "RejectionLatch.h"
#include "TooLargeAnswer.h"
#include "Utf8Text.h"

namespace quill_ark::api
{
namespace
{
constexpr int loggedBodyChars = 2000;

// Header names are compared ignoring case, and these two are the ones makeHeaders writes tokens
// under. A new token header has to be added here too, or the origin check in send would not cover
// it.
bool carriesTokens (const juce::StringArray& lines)
{
    for (auto& line : lines)
        if (line.startsWithIgnoreCase ("Authorization:") || line.startsWithIgnoreCase ("Refresh:"))
            return true;

    return false;
}

juce::String methodFor (const SendOptions& options, juce::URL::ParameterHandling handling)
{
    // A named method wins. Without one, the handling decides: inAddress gives GET, inPostData
    // gives POST.
    if (options.method.isNotEmpty())
        return options.method.toUpperCase();

    return handling == juce::URL::ParameterHandling::inAddress ? "GET" : "POST";
}

juce::String bodyOf (const juce::URL& url, juce::URL::ParameterHandling handling)
{
    const auto& postData = url.getPostDataAsMemoryBlock();

    // Explicit post data, such as the JSON set by withPOSTData, goes before parameters; the two
    // are not combined.
    if (postData.getSize() > 0)
        return postData.toString();

    // JUCE sends the parameters as a form body when they do not go into
    // the address.
    if (handling == juce::URL::ParameterHandling::inPostData)
        return url.getQueryString().trimCharactersAtStart ("?");

    return {};
}

void logRequest (const juce::String& method, const juce::String& urlText, Reporting reporting)
{
    const auto level = reporting == Reporting::quiet ? log::debug : log::info;

    if (! log::isEnabled (level))
        return;

    // A pre-signed upload address carries its signature in the query.
    const auto shown = method == "PUT" ? urlText.upToFirstOccurrenceOf ("?", false, false) : urlText;
    log::write (level, "api", method + " " + log::redact (shown));
}

void logBody (const SendOptions& options, const juce::String& bodyText, juce::int64 bodySize)
{
    if (bodySize <= 0 || ! log::isEnabled (log::debug))
        return;

    // Text is shown for API requests whose body came from the address object. A caller's stream is
    // logged by size alone, since reading it here would use it up before the transfer.
    if (options.isApiRequest && options.body == nullptr)
        log::write (log::debug, "api", "  -> " + log::redactedExcerpt (bodyText, loggedBodyChars));
    else
        log::write (log::debug, "api", "  -> <" + juce::String (bodySize) + " bytes>");
}

Response refuse (const juce::String& why, const juce::String& urlText, Reporting reporting)
{
    Response response;
    response.failure = why;

    // The query is cut off before logging, as it may hold a signature.
    if (log::isEnabled (log::warn))
        log::write (log::warn, "api", "refusing " + log::abbreviate (log::redact (urlText.upToFirstOccurrenceOf ("?", false, false)), 120)
                                          + ": " + why);

    // Traced like an unanswered request: with normal reporting the log also gets an error line
    // reading "unreachable" and the reason.
    trace (response, reporting);
    return response;
}
} // namespace

Response send (const juce::URL& url,
               juce::URL::ParameterHandling handling,
               const juce::String& headers,
               const SendOptions& options)
{
    const auto method = methodFor (options, handling);
    const auto inAddress = handling == juce::URL::ParameterHandling::inAddress;
    // Parameters are written into the address for inAddress handling only; otherwise bodyOf sends
    // them as the body, and they must not go out twice.
    const auto urlText = url.toString (inAddress);
    const auto headerLines = juce::StringArray::fromTokens (headers, "\r\n", {});

    logRequest (method, urlText, options.reporting);

    // Both checks read urlText, the same string the transfer is given below, and come before any
    // connection is made.
    if (! isAllowedAddress (urlText))
        return refuse ("only https, or http to this computer, is allowed", urlText, options.reporting);

    if (carriesTokens (headerLines) && ! isApiOrigin (urlText))
        return refuse ("the session's tokens go to the API only", urlText, options.reporting);

    const auto bodyText = options.body == nullptr ? bodyOf (url, handling) : juce::String();
    // The stream reads bodyText without copying it, so bodyText has to stay alive and unchanged
    // until perform returns. The length is in UTF-8 bytes, not characters: "é" counts as 2.
    juce::MemoryInputStream bodyStream (bodyText.toRawUTF8(), bodyText.getNumBytesAsUTF8(), false);

    http::Request request;
    request.url = urlText;
    request.method = method;
    request.headerLines = headerLines;
    // One setting limits both connecting and silence on the line; a slow transfer that keeps
    // moving is bounded by deadlineMs instead.
    request.connectTimeoutMs = options.timeoutMs;
    request.idleTimeoutMs = options.timeoutMs;
    request.totalTimeoutMs = options.deadlineMs;
    request.maxBodyBytes = options.maxAnswerBytes;
    request.onUploadProgress = options.onProgress;
    request.cancel = options.cancel;

    // The caller's stream comes first. With neither a stream nor text, the request keeps its
    // default body fields.
    if (options.body != nullptr)
    {
        request.body = options.body;
        request.bodySize = options.bodySize;
    }
    else if (bodyText.isNotEmpty())
    {
        request.body = &bodyStream;
        request.bodySize = (juce::int64) bodyText.getNumBytesAsUTF8();
    }

    logBody (options, bodyText, request.bodySize);

    const auto result = http::perform (request);

    Response response;
    response.headers = result.headers;

    // An HTTP error such as 404 is still an answer and keeps its text and JSON. Anything else
    // leaves the status at 0 and both of them empty.
    if (result.outcome == http::Outcome::answered && result.status != 0)
    {
        response.statusCode = result.status;
        response.text = utf8::toString (result.body.getData(), result.body.getSize());
        response.json = json::parse (response.text, "an answer");
    }
    else
    {
        response.failure = result.outcome == http::Outcome::tooLarge ? tooLargeFailure (options.maxAnswerBytes)
                                                                     : http::describe (result.outcome);
    }

    trace (response, options.reporting);

    // Limited to API requests, because a 412 from another host says nothing about this client.
    if (options.isApiRequest && response.statusCode == 412)
        checkRefusal (response.json);

    return response;
}

void trace (const Response& response, Reporting reporting)
{
    const auto success = response.statusCode >= 200 && response.statusCode <= 299;
    // A request cancelled on purpose (a window closing, a newer request
    // taking its place) is no failure worth an error line.
    const auto cancelled = response.wasCancelled();
    // Quiet is tested first, so a quiet 500 stays at debug. With normal reporting a 204 goes to
    // debug, a cancelled request to info, and a 404 or a time-out to error.
    const auto level = (reporting == Reporting::quiet || success) ? log::debug
                     : cancelled                                   ? log::info
                                                                   : log::error;

    if (! log::isEnabled (level))
        return;

    if (cancelled)
        return log::write (level, "api", "  <- cancelled");

    const auto status = response.statusCode == 0 ? juce::String ("unreachable") : juce::String (response.statusCode);
    // The failure reason stands in when there is no text, as in "unreachable (timed out)"; a body
    // is redacted and cut to the excerpt length.
    const auto detail = response.text.isEmpty() && response.failure.isNotEmpty() ? "(" + response.failure + ")"
                                                                                  : log::redactedExcerpt (response.text, loggedBodyChars);
    log::write (level, "api", "  <- " + status + " " + detail);
}

} // namespace quill_ark::api
