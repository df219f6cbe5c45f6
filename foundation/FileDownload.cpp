#include "FileDownload.h"
#include "HttpTransfer.h"
#include "Log.h"
#include "LogRedaction.h"

#include <cstdio>
#include <memory>

namespace quill_ark::api
{
namespace
{
constexpr int writeBufferBytes = 32768;

bool isSuccess (int status) { return status >= 200 && status <= 299; }

void logError (const juce::String& line)
{
    if (log::isEnabled (log::error))
        log::write (log::error, "api", line);
}

/** Writes the body of a successful answer into the part file, opened with
    the first byte so that a refused answer never creates one. */
struct PartFile
{
    explicit PartFile (const juce::File& f) : file (f) {}

    bool write (int status, const void* data, size_t size)
    {
        if (! isSuccess (status))
            return false;

        if (stream == nullptr)
        {
            file.deleteFile();
            stream = std::make_unique<juce::FileOutputStream> (file, writeBufferBytes);

            if (! stream->openedOk())
                return writeFailed = true, false;
        }

        if (! stream->write (data, size))
            return writeFailed = true, false;

        return true;
    }

    bool finish()
    {
        if (stream == nullptr)
            return false;

        stream->flush();
        const auto ok = stream->getStatus().wasOk();
        stream.reset();
        return ok && ! writeFailed;
    }

    void discard()
    {
        stream.reset();
        file.deleteFile();
    }

    juce::File file;
    std::unique_ptr<juce::FileOutputStream> stream;
    bool writeFailed = false;
};
} // namespace

bool download (const juce::String& address, const juce::File& target, CancelToken* cancel, int* status)
{
    const auto name = target.getFileName();

    if (log::isEnabled (log::info))
        log::write (log::info, "api", "GET " + log::redact (address) + " -> " + name);

    if (status != nullptr)
        *status = 0;

    // Each download writes its own part file, so two downloads of one target
    // never write into, or rename, each other's partial body.
    PartFile part (target.getSiblingFile (name + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                          + ".part"));

    http::Request request;
    request.url = address;
    request.connectTimeoutMs = downloadTimeoutMs;
    request.idleTimeoutMs = downloadTimeoutMs;
    request.followRedirects = true;
    request.cancel = cancel;
    request.onBodyData = [&part] (int answerStatus, const void* data, size_t size) { return part.write (answerStatus, data, size); };

    const auto result = http::perform (request);

    if (status != nullptr)
        *status = result.status;

    const auto statusText = juce::String (result.status);

    if (result.outcome == http::Outcome::cancelled)
    {
        part.discard();

        if (log::isEnabled (log::debug))
            log::write (log::debug, "api", "  <- abandoned downloading " + name);

        return false;
    }

    if (! isSuccess (result.status))
    {
        part.discard();
        logError ("  <- " + (result.status == 0 ? juce::String ("unreachable") : statusText) + " downloading " + name
                  + (result.outcome == http::Outcome::refusedAddress ? " (address refused)" : ""));
        return false;
    }

    const auto written = part.finish();

    if (result.outcome == http::Outcome::sinkFailed || (result.outcome == http::Outcome::answered && ! written))
    {
        part.discard();
        logError ("  <- " + statusText + " but nothing could be written to " + target.getFullPathName());
        return false;
    }

    if (result.outcome != http::Outcome::answered
        || (result.expectedLength >= 0 && result.bytesReceived < result.expectedLength))
    {
        part.discard();
        logError ("  <- " + statusText + " cut short at " + juce::String (result.bytesReceived) + " of "
                  + (result.expectedLength >= 0 ? juce::String (result.expectedLength) : juce::String ("unknown"))
                  + " bytes downloading " + name + " (" + http::describe (result.outcome) + ")");
        return false;
    }

    // rename() replaces the previous file in one step: a reader sees either
    // the old file or the new one, never a missing or partial one.
    if (std::rename (part.file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        part.discard();
        logError ("  <- " + statusText + " but nothing could be written to " + target.getFullPathName());
        return false;
    }

    if (log::isEnabled (log::debug))
        log::write (log::debug, "api", "  <- " + statusText + " " + juce::String (target.getSize()) + " bytes");

    return true;
}

} // namespace quill_ark::api
