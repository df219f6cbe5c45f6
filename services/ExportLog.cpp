/*
 * Reports exported items to the server with one POST each. logExports has bodiesFor build the
 * request bodies at once and gives the worker a single job that sends them in order; a refusal is
 * only logged, and the remaining bodies are still sent.
 */
#include "ExportLog.h"

#include "account/AuthService.h"
#include "foundation/ApiClient.h"
#include "foundation/Log.h"

namespace quill_ark::export_log
{

juce::Array<juce::var> bodiesFor (const juce::Array<juce::var>& items)
{
    juce::Array<juce::var> bodies;

    for (const auto& item : items)
    {
        const auto uuid = item.getProperty ("uuid", {}).toString();
        const auto source = item.getProperty ("exportSource", {}).toString();

        // Items lacking either value are skipped, so there can be fewer bodies than items.
        if (uuid.isEmpty() || source.isEmpty())
            continue;

        auto* body = new juce::DynamicObject();
        body->setProperty ("itemId", uuid);
        body->setProperty ("source", source);
        bodies.add (juce::var (body));
    }

    return bodies;
}

void logExports (ProcessWorker& worker, const juce::Array<juce::var>& items, const juce::String& accessToken)
{
    if (accessToken.isEmpty())
        return;

    auto bodies = bodiesFor (items);

    if (bodies.isEmpty())
        return;

    // The job holds copies because it may run after logExports has returned, and account keeps the
    // shared AuthService alive until the job is gone.
    worker.post ([bodies, accessToken, account = juce::SharedResourcePointer<AuthService>()]
    {
        for (const auto& body : bodies)
        {
            // Asked before each request, so a stop gives up the bodies not yet sent.
            if (api::shouldStop())
                return;

            const auto status = api::post ("/dialogs/app-version/export", body, accessToken).statusCode;

            if ((status < 200 || status > 299) && log::isEnabled (log::warn))
                log::write (log::warn, "drag", "export log refused for " + body["itemId"].toString() + ": "
                                                   + (status == 0 ? juce::String ("unreachable") : juce::String (status)));
        }
    });
}

} // namespace quill_ark::export_log
