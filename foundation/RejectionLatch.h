#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace quill_ark::api
{

/** The service's refusal of this client version as too old. */
struct Rejection
{
    bool refused = false;
    juce::String minimumVersion;
    juce::String message;
};

/** Process-wide record of the first refusal; it is never cleared. */
struct RejectionLatch
{
    juce::CriticalSection lock;
    bool refused = false;
    juce::String minimumVersion;
    juce::String message;
    std::atomic<bool> signalled { false };
};

/** The process's latch, created on first use. Any thread. */
RejectionLatch& getRejectionLatch();

/** A copy of the latch, taken under its lock. Any thread. */
Rejection getRejection();

/** Whether a refusal was latched; lock-free, cheap enough for a timer. Any
    thread. */
bool isRejectionSignalled() noexcept;

/** Examines the body of a 412 answer from the API and latches it when it
    names this client as too old (only the first time). Request threads. */
void checkRefusal (const juce::var& json);

#if QUILLARK_TEST_HOOKS
/** Forgets a latched refusal; test builds only. */
void resetRejectionForTesting();
#endif

} // namespace quill_ark::api
