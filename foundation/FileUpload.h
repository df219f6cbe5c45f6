#pragma once

#include "ApiResponse.h"
#include "CancelToken.h"

#include <functional>

namespace quill_ark::api
{

/** Time limits of an upload; the defaults are the product's. */
struct UploadLimits
{
    int attempts = 3;
    /** The wait before attempt n + 1 is n times this. */
    int backOffStepMs = 750;
    /** An attempt that sends no byte for this long is stalled and aborted. */
    int stallMs = 30000;
    /** Connection time-out; also bounds the wait for the answer once every
        byte was sent. */
    int answerTimeoutMs = 180000;

    [[nodiscard]] UploadLimits withStallMs (int ms) const { auto c = *this; c.stallMs = ms; return c; }
    [[nodiscard]] UploadLimits withBackOffStepMs (int ms) const { auto c = *this; c.backOffStepMs = ms; return c; }
    [[nodiscard]] UploadLimits withAnswerTimeoutMs (int ms) const { auto c = *this; c.answerTimeoutMs = ms; return c; }
};

/** Upload progress (bytes sent, total bytes); returning false aborts the
    upload, which is then never retried. Called on the uploading thread. */
using UploadProgress = std::function<bool (juce::int64, juce::int64)>;

/** PUTs the file's bytes, streamed from disk, to a pre-signed address (used
    exactly as given) with only a Content-Type header. Retries an attempt
    that never started or stalled, with a growing back-off; a cancel (the
    caller's callback, or the thread's token) is never retried. Returns the
    last attempt's response: 2xx on success, 0 when no answer came. Blocks
    the calling worker thread. */
Response put (const juce::String& address,
              const juce::File& file,
              const juce::String& contentType,
              UploadProgress progress = {},
              const UploadLimits& limits = {});

/** The same for bytes already in memory (sent from the block, not copied). */
Response put (const juce::String& address,
              const juce::MemoryBlock& bytes,
              const juce::String& contentType,
              UploadProgress progress = {},
              const UploadLimits& limits = {});

} // namespace quill_ark::api
