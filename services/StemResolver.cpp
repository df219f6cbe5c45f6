/*
 * Resolves batches of uris in the order they were queued. The message thread pushes a batch under
 * queueLock; runService pops one at a time, resolve asks for each uri in turn, and answer posts
 * the results back to the message thread. A batch is answered even when none of its uris resolved,
 * but one interrupted by a stop is dropped silently.
 */
#include "StemResolver.h"
#include "StemPresign.h"

#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

#include <unordered_set>

namespace quill_ark
{
namespace
{
// The longest single idle sleep, in milliseconds; the loop then looks at the queue again even if
// nothing woke it.
constexpr int idleWaitMs = 1000;

juce::var resultEntry (const juce::String& uri, const juce::String& url)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("uri", uri);
    entry->setProperty ("url", url);
    return juce::var (entry);
}
} // namespace

StemResolver::StemResolver()
    : ServiceThread ("Quillark stems")
{
}

StemResolver::~StemResolver()
{
    // The thread runs this class's runService and uses its members, so it has to end before any of
    // them is destroyed.
    stopService();

    const juce::ScopedLock sl (queueLock);
    queue.clear();
}

std::optional<StemResolver::Batch> StemResolver::batchFromPayload (const juce::var& payload)
{
    Batch batch;

    if (const auto* uris = payload["uris"].getArray())
    {
        // One look-up per uri: a library answer may name thousands.
        std::unordered_set<juce::String> seen;

        // The set takes a copy of the text, so moving it into the batch afterwards is fine. The
        // uris a, b, a give a, b.
        for (const auto& element : *uris)
            if (auto uri = element.toString(); seen.insert (uri).second)
                batch.uris.add (std::move (uri));
    }

    if (batch.uris.isEmpty())
        return std::nullopt;

    batch.batchId = payload["batchId"].toString();
    batch.isWaveform = (bool) payload["isWaveform"];
    return batch;
}

void StemResolver::enqueue (Batch batch)
{
    {
        // The lock covers only the push and is released before the thread is started, so the
        // thread can take the batch at once.
        const juce::ScopedLock sl (queueLock);
        queue.push_back (std::move (batch));
    }

    startForWaitingWork();
}

void StemResolver::answerWaitingAsFailed()
{
    // The swap empties the queue in one step under the lock. Logging and posting then run without
    // holding it, and no batch can be answered twice.
    std::deque<Batch> waiting;

    {
        const juce::ScopedLock sl (queueLock);
        waiting.swap (queue);
    }

    // As a batch whose every uri failed: answered, with nothing resolved.
    for (const auto& batch : waiting)
    {
        if (log::isEnabled (log::error))
            log::write (log::error, "stems", "resolved 0/" + juce::String (batch.uris.size()) + " for batch " + batch.batchId
                                                 + ": no thread to resolve it on");

        answer (batch, juce::var (juce::Array<juce::var>()));
    }
}

void StemResolver::answer (const Batch& batch, juce::var resolved) const
{
    // The lambda holds copies of the callback, id and results and never this object, so it can
    // still run after the resolver is gone.
    if (onResolved != nullptr)
        guarded::callAsync ("stems", "resolved stem addresses", [callback = onResolved, batchId = batch.batchId, results = std::move (resolved)]
                                         { callback (batchId, results); });
}

void StemResolver::runService()
{
    while (! threadShouldExit())
    {
        std::optional<Batch> batch;

        {
            const juce::ScopedLock sl (queueLock);

            if (! queue.empty())
            {
                batch = std::move (queue.front());
                queue.pop_front();
            }
        }

        // A batch without uris is dropped unanswered here; batchFromPayload never makes one.
        if (! batch.has_value() || batch->uris.isEmpty())
        {
            wait (idleWaitMs);
            continue;
        }

        auto resolved = resolve (*batch);

        // Nothing means the thread is stopping, which ends the loop. An empty list is a real
        // result and is answered below.
        if (! resolved.has_value())
            return;

        answer (*batch, std::move (*resolved));
    }
}

std::optional<juce::var> StemResolver::resolve (const Batch& batch)
{
    if (log::isEnabled (log::info))
        log::write (log::info, "stems", "resolving " + juce::String (batch.uris.size()) + " "
                                            + (batch.isWaveform ? "waveform" : "audio") + " uri(s) for batch " + batch.batchId);

    // Read once, so every request of the batch carries the same token.
    const auto accessToken = authService->getAccessToken();
    juce::Array<juce::var> results;

    for (const auto& uri : batch.uris)
    {
        if (threadShouldExit())
            return std::nullopt;

        const auto answer = stems::requestPresignedUrl (uri, batch.isWaveform, accessToken);
        const auto status = answer.response.statusCode;

        // Stopped (the window closed): the client has logged it; no failure.
        if (answer.response.wasCancelled())
            return std::nullopt;

        // One failed uri does not end the batch: it is left out of the results and the next is
        // tried. Three uris with a 404 on the second give "resolved 2/3".
        if (status < 200 || status > 299)
        {
            if (log::isEnabled (log::error))
                log::write (log::error, "stems", stems::describeRefusal (status, uri));

            continue;
        }

        if (answer.url.isEmpty())
        {
            // A refused address was already logged by requestPresignedUrl, so only a missing one
            // is logged here.
            if (! answer.refusedAddress && log::isEnabled (log::error))
                log::write (log::error, "stems", "no url for " + uri + " in " + log::redactedExcerpt (answer.response.text, 300));

            continue;
        }

        results.add (resultEntry (uri, answer.url));
    }

    // A request cancelled by the stop must not be answered as a failure.
    if (threadShouldExit())
        return std::nullopt;

    if (log::isEnabled (log::info))
        log::write (log::info, "stems", "resolved " + juce::String (results.size()) + "/" + juce::String (batch.uris.size())
                                            + " for batch " + batch.batchId);

    return juce::var (results);
}

} // namespace quill_ark
