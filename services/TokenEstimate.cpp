/*
 * Carries a token estimate from the page's payload to the service and back. bodyFor shapes the
 * request, request posts it, and answerFor turns the response into the page's answer, with the id
 * from idOf passed around the request so the page can match the two. The functions share no state.
 */
#include "TokenEstimate.h"

#include "foundation/ApiClient.h"
#include "foundation/JsonReading.h"
#include "foundation/Log.h"

#include <limits>

namespace quill_ark::token_estimate
{

namespace
{
    /** A count from the page as an int; a null or a list counts as 0. */
    int countOf (const juce::var& value)
    {
        // The bounds are int's own limits, so that the cast cannot change the number.
        return (int) api::clampedInteger (value, 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    }
} // namespace

juce::var bodyFor (const juce::var& payload)
{
    auto* body = new juce::DynamicObject();
    // The default of 1 applies only when the property is absent; a null that was sent counts as 0.
    body->setProperty ("variations", countOf (payload.getProperty ("variations", 1)));
    body->setProperty ("contextDuration", static_cast<double> (payload.getProperty ("contextDuration", 0.0)));
    body->setProperty ("stemsCount", countOf (payload.getProperty ("stemsCount", 0)));
    return juce::var (body);
}

juce::var idOf (const juce::var& payload)
{
    return payload.getProperty ("id", 0);
}

juce::var answerFor (const juce::var& id, const api::Response& response)
{
    auto* answer = new juce::DynamicObject();
    answer->setProperty ("id", id);
    answer->setProperty ("httpStatus", response.statusCode);
    // An absent value stays void instead of becoming false, so a missing verdict differs from a
    // "no".
    answer->setProperty ("canProceed", response.json.getProperty ("canProceed", {}));
    answer->setProperty ("amount", response.json.getProperty ("minBalanceRequestAmount", {}));
    answer->setProperty ("error", api::getStringProperty (response.json, { "error", "message" }));
    return juce::var (answer);
}

api::Response request (const juce::var& body, const juce::String& accessToken)
{
    auto response = api::post (path, body, accessToken, api::Reporting::quiet);
    const auto status = response.statusCode;

    // Logging is the only effect of this test: the caller gets the response unchanged whatever its
    // status.
    if ((status < 200 || status > 299) && status != 402 && log::isEnabled (log::warn))
        log::write (log::warn, "auth", "token estimate refused: " + (status == 0 ? juce::String ("unreachable") : juce::String (status)));

    return response;
}

} // namespace quill_ark::token_estimate
