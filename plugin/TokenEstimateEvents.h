#pragma once

#include "page/PageView.h"

#include "account/AuthService.h"
#include "foundation/JobQueue.h"

namespace quill_ark
{

/** The page's "estimateTokens" and the "tokenEstimate" answer: the price of
    a run in tokens, asked of the service on a worker of this object's own,
    so an estimate never waits behind other background work.

    The editor owns one and registers its handler. Signed out, nothing is
    asked and nothing answered. The page keeps only the answer to its latest
    estimate, so a newer one replaces an estimate still queued and ends the
    one still waiting for the service; each answer carries the page's id
    unchanged. Going, this object ends the estimate in flight and waits for
    its worker; no answer comes after it. Message thread. */
class TokenEstimateEvents
{
public:
    explicit TokenEstimateEvents (PageView& view);

    /** Registers "estimateTokens". */
    void registerHandlers();

    /** Whether no estimate is queued or being asked. Any thread. */
    bool isIdle() const { return worker.isIdle(); }

private:
    void estimateTokens (const juce::var& payload);

    PageView& view;
    juce::SharedResourcePointer<AuthService> account;
    JobQueue worker { "Quillark estimate" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TokenEstimateEvents)
    JUCE_DECLARE_NON_COPYABLE (TokenEstimateEvents)
};

} // namespace quill_ark
