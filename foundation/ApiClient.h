#pragma once

#include "ApiIdentity.h"
#include "ApiResponse.h"
#include "ApiSend.h"
#include "JsonReading.h"
#include "RejectionLatch.h"

namespace quill_ark::api
{

/** A REST API request before its tokens are added. */
struct ApiRequest
{
    juce::URL url;
    juce::URL::ParameterHandling handling = juce::URL::ParameterHandling::inAddress;
    bool jsonBody = false;
    juce::String method;
    Reporting reporting = Reporting::normal;
    juce::StringArray extraHeaders;
};

/** The path unchanged when it is an absolute address (starts with "http" in
    any case), otherwise the API base URL followed by the path. Any thread. */
juce::String resolve (const juce::String& path);

/** GET of an API path. An empty access token makes an anonymous request.
    Worker threads. */
Response get (const juce::String& path, const juce::String& accessToken);

/** POST of an API path with the body as one line of JSON. Worker threads. */
Response post (const juce::String& path,
               const juce::var& body,
               const juce::String& accessToken,
               Reporting reporting = Reporting::normal,
               const juce::StringArray& extraHeaders = {});

/** PUT of an API path: the body as one line of JSON, or no body at all (and
    no content type) when it is void. Worker threads. */
Response putJson (const juce::String& path, const juce::var& body, const juce::String& accessToken);

/** DELETE of an API path. Worker threads. */
Response del (const juce::String& path, const juce::String& accessToken);

/** GET of an absolute address (the asset host, a release manifest) with only
    "Accept: application/json": no identity, no token, no refusal check.
    Worker threads. */
Response getExternal (const juce::String& url);

/** Sends an API request with exactly these tokens (either may be empty):
    builds the header block and calls send with the API's time-out. The
    account service's sender calls it. Worker threads. */
Response sendWithTokens (const ApiRequest& request, const juce::String& accessToken, const juce::String& refreshToken);

/** What the account service installs to take over requests that carry an
    access token (it adds the refresh token, adopts rotated tokens and ends a
    refused session). It is given the request and the caller's token, and is
    called on the requesting thread with no lock held. */
using AuthenticatedSender = Response (*) (const ApiRequest& request, const juce::String& callerToken);

/** Installs the sender (nullptr removes it). Any thread. */
void setAuthenticatedSender (AuthenticatedSender sender);

/** Every API verb ends here: an empty token is sent anonymously; otherwise
    the installed sender runs, or, when none is installed, the request goes
    out with the caller's access token alone. Worker threads. */
Response sendAuthenticated (const ApiRequest& request, const juce::String& accessToken);

} // namespace quill_ark::api
