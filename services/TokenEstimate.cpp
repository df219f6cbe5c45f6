#include "TokenEstimate.h"

#include "foundation/ApiClient.h"
#include "foundation/Log.h"

namespace quill_ark::token_estimate
{

juce::var bodyFor (const juce::var& payload)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("variations", static_cast<int> (payload.getProperty ("variations", 1)));
    body->setProperty ("contextDuration", static_cast<double> (payload.getProperty ("contextDuration", 0.0)));
    body->setProperty ("stemsCount", static_cast<int> (payload.getProperty ("stemsCount", 0)));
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
    answer->setProperty ("canProceed", response.json.getProperty ("canProceed", {}));
    answer->setProperty ("amount", response.json.getProperty ("minBalanceRequestAmount", {}));
    answer->setProperty ("error", api::getStringProperty (response.json, { "error", "message" }));
    return juce::var (answer);
}

api::Response request (const juce::var& body, const juce::String& accessToken)
{
    auto response = api::post (path, body, accessToken, api::Reporting::quiet);
    const auto status = response.statusCode;

    if ((status < 200 || status > 299) && status != 402 && log::isEnabled (log::warn))
        log::write (log::warn, "auth", "token estimate refused: " + (status == 0 ? juce::String ("unreachable") : juce::String (status)));

    return response;
}

} // namespace quill_ark::token_estimate
