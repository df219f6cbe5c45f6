/*
 * Runs the warm-up request as a background job, so the caller does not wait for the server and a
 * failed ping shows only in the log.
 */
#include "GenerationWarmUp.h"

#include "foundation/Log.h"

namespace quill_ark
{

GenerationWarmUp::GenerationWarmUp() = default;

GenerationWarmUp::~GenerationWarmUp()
{
    // Done before the members are destroyed, so auth still exists while the request winds down.
    job.cancelAndWait();
}

void GenerationWarmUp::ping (const juce::String& accessToken)
{
    // The token is captured by copy because the job can outlast this call.
    const auto started = job.start ([accessToken]
    {
        const auto response = api::get ("/dialogs/session/ping-modal", accessToken);
        const auto status = response.statusCode;

        // A ping cut short because the plug-in is going away is no refusal.
        if ((status >= 200 && status <= 299) || api::shouldStop())
            return;

        if (log::isEnabled (log::warn))
            log::write (log::warn, "gen", "warm-up ping refused: " + (status == 0 ? juce::String ("unreachable") : juce::String (status)));
    });

    if (! started && log::isEnabled (log::debug))
        log::write (log::debug, "gen", "warm-up ping still running; no second one sent");
}

} // namespace quill_ark
