#include "FileUpload.h"
#include "ApiSend.h"
#include "AddressPolicy.h"
#include "ApiIdentity.h"
#include "Log.h"

#include <memory>

namespace quill_ark::api
{
namespace
{
using BodyFactory = std::function<std::unique_ptr<juce::InputStream>()>;

/** The per-attempt record of the stall watchdog. */
struct Watchdog
{
    juce::int64 lastSent = 0;
    juce::uint32 lastChange = juce::Time::getMillisecondCounter();
    bool cancelled = false;
    bool stalled = false;

    bool check (juce::int64 sent, juce::int64 total, const UploadProgress& caller, int stallMs)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (sent != lastSent)
        {
            lastSent = sent;
            lastChange = now;
        }

        if (caller != nullptr && ! caller (sent, total))
            return cancelled = true, false;

        // Everything is out: the answer may take long, bounded by the
        // connection time-out only.
        if (total > 0 && sent >= total)
            return true;

        if ((int) (now - lastChange) < stallMs)
            return true;

        return stalled = true, false;
    }
};

Response upload (const juce::String& address,
                 const BodyFactory& makeBody,
                 juce::int64 size,
                 const juce::String& contentType,
                 const UploadProgress& progress,
                 const UploadLimits& limits)
{
    Response response;

    // Checked here too so that a refused address is not retried.
    if (! isAllowedAddress (address))
        return send (juce::URL::createWithoutParsing (address), juce::URL::ParameterHandling::inAddress, {}, {});

    for (int attempt = 1; attempt <= limits.attempts; ++attempt)
    {
        Watchdog watchdog;
        auto body = makeBody();

        if (body == nullptr)
        {
            response = {};
            response.failure = "the upload's source could not be read";
            return response;
        }

        SendOptions options;
        options.method = "PUT";
        options.isApiRequest = false;
        options.timeoutMs = limits.answerTimeoutMs;
        options.deadlineMs = 0;
        options.body = body.get();
        options.bodySize = size;
        options.onProgress = [&] (juce::int64 sent, juce::int64 total)
        { return watchdog.check (sent, total, progress, limits.stallMs); };

        response = send (juce::URL::createWithoutParsing (address),
                         juce::URL::ParameterHandling::inAddress,
                         "Content-Type: " + withoutLineBreaks (contentType),
                         options);

        const auto neverStarted = watchdog.lastSent == 0;
        const auto retryable = response.statusCode == 0 && ! watchdog.cancelled && (watchdog.stalled || neverStarted)
                               && ! shouldStop();

        if (! retryable || attempt == limits.attempts)
            return response;

        const auto waitMs = limits.backOffStepMs * attempt;

        if (log::isEnabled (log::info))
            log::write (log::info, "api", juce::String ("  upload ") + (watchdog.stalled ? "stalled" : "never started") + "; attempt "
                                              + juce::String (attempt + 1) + " of " + juce::String (limits.attempts) + " in "
                                              + juce::String (waitMs) + "ms");

        if (pauseUnlessStopped (waitMs))
            return response;
    }

    return response;
}
} // namespace

Response put (const juce::String& address,
              const juce::File& file,
              const juce::String& contentType,
              UploadProgress progress,
              const UploadLimits& limits)
{
    const auto makeBody = [file]() -> std::unique_ptr<juce::InputStream>
    {
        auto stream = std::make_unique<juce::FileInputStream> (file);
        return stream->openedOk() ? std::move (stream) : nullptr;
    };

    return upload (address, makeBody, file.getSize(), contentType, progress, limits);
}

Response put (const juce::String& address,
              const juce::MemoryBlock& bytes,
              const juce::String& contentType,
              UploadProgress progress,
              const UploadLimits& limits)
{
    const auto makeBody = [&bytes]() -> std::unique_ptr<juce::InputStream>
    { return std::make_unique<juce::MemoryInputStream> (bytes, false); };

    return upload (address, makeBody, (juce::int64) bytes.getSize(), contentType, progress, limits);
}

} // namespace quill_ark::api
