#pragma once

#include "account/AuthService.h"
#include "foundation/ServiceThread.h"

#include <deque>
#include <functional>
#include <optional>

namespace quill_ark
{

/** Turns the page's stem and waveform uris into pre-signed addresses, one
    batch at a time on its thread "Quillark stems", and hands each finished
    batch to onResolved on the message thread.

    The editor owns one. Its "resolveStems" handler reads the payload with
    batchFromPayload and queues the result with enqueue; onResolved sends
    "stems" {"batchId", "resolved"} while the editor exists. */
class StemResolver : private ServiceThread
{
public:
    /** One batch of uris from the page. */
    struct Batch
    {
        juce::String batchId;   ///< the page's id, returned unchanged
        juce::StringArray uris; ///< without duplicates, in the page's order
        bool isWaveform = false;
    };

    /** Message thread; the thread starts with the first batch. */
    StemResolver();

    /** Cancels the request in flight, waits for the thread and drops the
        queued batches unanswered. Message thread. */
    ~StemResolver() override;

    /** Reads a "resolveStems" payload {"batchId", "uris", "isWaveform"}:
        the uris' texts in order without exact duplicates (no list when
        "uris" is not an array). Nothing when no uri is left. Pure. */
    static std::optional<Batch> batchFromPayload (const juce::var& payload);

    /** Queues a batch and wakes the thread. When the system will not start
        the thread, every batch waiting is answered at once as one whose
        every uri failed (nothing resolved); the next batch tries again.
        Message thread. */
    void enqueue (Batch batch);

    /** Given each finished batch's id and its results, a list of
        {"uri", "url"} for the uris that resolved, in the batch's order (empty
        when none did). Called on the message thread, through a posted copy,
        so it may outlive nothing but itself. Assign before the first batch. */
    std::function<void (const juce::String& batchId, const juce::var& resolved)> onResolved;

private:
    void runService() override;
    void answerWaitingAsFailed() override;

    /** Posts a copy of onResolved with the batch's id and results. */
    void answer (const Batch& batch, juce::var resolved) const;

    /** The results of one batch; nothing when the thread was asked to exit
        meanwhile. Service thread. */
    std::optional<juce::var> resolve (const Batch& batch);

    juce::CriticalSection queueLock;
    std::deque<Batch> queue;
    juce::SharedResourcePointer<AuthService> authService;

    JUCE_DECLARE_NON_COPYABLE (StemResolver)
};

} // namespace quill_ark
