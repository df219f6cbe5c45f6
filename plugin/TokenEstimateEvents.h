#pragma once

#include "PageView.h"

#include "account/AuthService.h"
#include "foundation/ProcessWorker.h"

namespace quill_ark
{

/** The page's "estimateTokens" and the "tokenEstimate" answer: the price of
    a run in tokens, asked of the service on the process's worker.

    The editor owns one and registers its handler. Signed out, nothing is
    asked and nothing answered. An estimate still queued when a newer one
    arrives is dropped for it (the page keeps only its latest answer); each
    answer carries the page's id unchanged. An answer that arrives after
    this object has gone is dropped. Message thread. */
class TokenEstimateEvents
{
public:
    explicit TokenEstimateEvents (PageView& view);

    /** Registers "estimateTokens". */
    void registerHandlers();

private:
    void estimateTokens (const juce::var& payload);

    PageView& view;
    juce::SharedResourcePointer<AuthService> account;
    juce::SharedResourcePointer<ProcessWorker> worker;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TokenEstimateEvents)
    JUCE_DECLARE_NON_COPYABLE (TokenEstimateEvents)
};

} // namespace quill_ark
