#include "TokenEstimateEvents.h"

#include "foundation/CancelToken.h"
#include "foundation/Guarded.h"
#include "services/TokenEstimate.h"

#include <juce_events/juce_events.h>

namespace quill_ark
{

TokenEstimateEvents::TokenEstimateEvents (PageView& pageView)
    : view (pageView)
{
}

void TokenEstimateEvents::registerHandlers()
{
    // Failing, the estimate is answered as one the service did not answer.
    view.addListener ("estimateTokens", [this] (const juce::var& payload) { estimateTokens (payload); },
                      [this] (const juce::var& payload)
                      { view.emit ("tokenEstimate", token_estimate::answerFor (token_estimate::idOf (payload), {})); });
}

void TokenEstimateEvents::estimateTokens (const juce::var& payload)
{
    const auto token = account->getAccessToken();

    if (token.isEmpty())
        return;

    auto job = [body = token_estimate::bodyFor (payload),
                id = token_estimate::idOf (payload),
                token,
                owner = juce::WeakReference<TokenEstimateEvents> (this),
                hold = account]
    {
        const auto answer = token_estimate::answerFor (id, token_estimate::request (body, token));

        // Cut short by a newer estimate or by this object going: nobody
        // waits for this answer any more.
        if (api::shouldStop())
            return;

        guarded::callAsync ("auth", "a token estimate's answer", [owner, answer]
        {
            if (auto* self = owner.get())
                self->view.emit ("tokenEstimate", answer);
        });
    };

    // No thread to ask on: answered as an estimate the service did not give.
    worker.supersede (std::move (job), "tokenEstimate", [this, id = token_estimate::idOf (payload)]
    {
        view.emit ("tokenEstimate", token_estimate::answerFor (id, {}));
    });
}

} // namespace quill_ark
