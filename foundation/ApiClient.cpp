/*
 * Turns each API verb into an ApiRequest and hands it to sendAuthenticated, which chooses the way
 * out: anonymous, through the installed sender, or with the caller's token alone. The ways without
 * a sender end in sendWithTokens, which builds the headers and calls send. getExternal skips this
 * path and calls send itself. The installed sender is the one piece of shared state.
 */
#include "ApiClient.h"

#include <atomic>

namespace quill_ark::api
{
namespace
{
// Atomic because the sender may be installed or removed on one thread while requests read it on
// others.
std::atomic<AuthenticatedSender> installedSender { nullptr };

ApiRequest makeRequest (const juce::String& path,
                        juce::URL::ParameterHandling handling,
                        bool jsonBody,
                        const juce::String& method)
{
    ApiRequest request;
    // The address goes out as written: juce::URL would split off the query,
    // which a request with a body then drops, and re-encode it, undoing the
    // caller's escapes (round brackets among them).
    request.url = juce::URL::createWithoutParsing (resolve (path));
    request.handling = handling;
    request.jsonBody = jsonBody;
    request.method = method;
    return request;
}

// withPOSTData returns a changed copy of the address, so the result has to be assigned back.
ApiRequest withJsonBody (ApiRequest request, const juce::var& body)
{
    request.url = request.url.withPOSTData (juce::JSON::toString (body, true));
    return request;
}
} // namespace

juce::String resolve (const juce::String& path)
{
    if (path.substring (0, 4).equalsIgnoreCase ("http"))
        return path;

    return getBaseUrl() + path;
}

Response get (const juce::String& path, const juce::String& accessToken)
{
    return sendAuthenticated (makeRequest (path, juce::URL::ParameterHandling::inAddress, false, {}), accessToken);
}

Response post (const juce::String& path,
               const juce::var& body,
               const juce::String& accessToken,
               Reporting reporting,
               const juce::StringArray& extraHeaders)
{
    auto request = withJsonBody (makeRequest (path, juce::URL::ParameterHandling::inPostData, true, {}), body);
    request.reporting = reporting;
    request.extraHeaders = extraHeaders;
    return sendAuthenticated (request, accessToken);
}

Response putJson (const juce::String& path, const juce::var& body, const juce::String& accessToken)
{
    // Void is handled apart because as JSON it would go out as the text null. The method is named
    // since inAddress handling would otherwise mean GET.
    if (body.isVoid())
        return sendAuthenticated (makeRequest (path, juce::URL::ParameterHandling::inAddress, false, "PUT"), accessToken);

    return sendAuthenticated (withJsonBody (makeRequest (path, juce::URL::ParameterHandling::inPostData, true, "PUT"), body),
                              accessToken);
}

Response del (const juce::String& path, const juce::String& accessToken)
{
    return sendAuthenticated (makeRequest (path, juce::URL::ParameterHandling::inAddress, false, "DELETE"), accessToken);
}

Response getExternal (const juce::String& url)
{
    SendOptions options;
    // Keeps a 412 from another host from reaching the refusal check in send.
    options.isApiRequest = false;
    return send (juce::URL (url), juce::URL::ParameterHandling::inAddress, "Accept: application/json", options);
}

// An installed sender must come here and not to sendAuthenticated, which would call that sender
// again.
Response sendWithTokens (const ApiRequest& request, const juce::String& accessToken, const juce::String& refreshToken)
{
    SendOptions options;
    options.method = request.method;
    options.reporting = request.reporting;
    options.isApiRequest = true;

    return send (request.url,
                 request.handling,
                 makeHeaders (accessToken, refreshToken, request.jsonBody, request.extraHeaders),
                 options);
}

void setAuthenticatedSender (AuthenticatedSender sender)
{
    installedSender = sender;
}

Response sendAuthenticated (const ApiRequest& request, const juce::String& accessToken)
{
    // Tested before the sender is looked up, so anonymous requests never reach it.
    if (accessToken.isEmpty())
        return sendWithTokens (request, {}, {});

    // Loaded once, so the pointer tested is the pointer called even if another thread removes the
    // sender in between.
    if (auto sender = installedSender.load())
        return sender (request, accessToken);

    return sendWithTokens (request, accessToken, {});
}

} // namespace quill_ark::api
