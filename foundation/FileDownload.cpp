#include "FileDownload.h"
#include "ApiSettings.h"
#include "FolderEntries.h"
#include "HttpTransfer.h"
#include "Log.h"
#include "LogRedaction.h"
#include "TemporarySibling.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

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

constexpr const char* partSuffix = ".part";
constexpr int partTagDigits = 16;

/** Whether the name is one a download gives its part file:
    "<target name>.<hex tag>.part". */
bool isPartFileName (const juce::String& name)
{
    if (! name.endsWith (partSuffix))
        return false;

    const auto stem = name.dropLastCharacters ((int) std::strlen (partSuffix));
    const auto tag = stem.fromLastOccurrenceOf (".", false, false);

    return stem.containsChar ('.') && tag.isNotEmpty() && tag.length() <= partTagDigits
        && tag.containsOnly ("0123456789abcdef");
}

/** The part files this process is writing now, which no clean-up touches. */
struct LiveParts
{
    std::mutex lock;
    std::set<juce::String> paths;
};

LiveParts& liveParts()
{
    static LiveParts instance;
    return instance;
}

/** Removes part files a crashed download left in the folder: those of this
    naming that no download of this process writes and that have not changed
    for longer than a download may stay silent (another process's live
    download is never touched). */
void removeStaleParts (const juce::File& folder)
{
    const auto now = juce::Time::getCurrentTime();
    const auto quietFor = juce::RelativeTime::milliseconds (2 * downloadTimeoutMs);

    for (const auto& file : folder_entries::filesMatching (folder, juce::String ("*") + partSuffix))
    {
        if (! isPartFileName (file.getFileName()) || now - file.getLastModificationTime() < quietFor)
            continue;

        {
            auto& live = liveParts();
            const std::lock_guard<std::mutex> guard (live.lock);

            if (live.paths.count (file.getFullPathName()) > 0)
                continue;
        }

        if (file.deleteFile() && log::isEnabled (log::info))
            log::write (log::info, "api", "removed " + file.getFileName() + ", left by a download that never finished");
    }
}

/** Writes the body of a successful answer into the part file, opened with
    the first byte so that a refused answer never creates one. Registered as
    live for its whole life. */
struct PartFile
{
    explicit PartFile (const juce::File& f) : file (f)
    {
        auto& live = liveParts();
        const std::lock_guard<std::mutex> guard (live.lock);
        live.paths.insert (file.getFullPathName());
    }

    ~PartFile()
    {
        stream.reset();
        auto& live = liveParts();
        const std::lock_guard<std::mutex> guard (live.lock);
        live.paths.erase (file.getFullPathName());
    }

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

    removeStaleParts (target.getParentDirectory());

    // Each download writes its own part file, so two downloads of one target
    // never write into, or rename, each other's partial body.
    PartFile part (temporary_sibling::of (target, partSuffix));
    const auto limit = getMaxDownloadBytes();

    http::Request request;
    request.url = address;
    request.connectTimeoutMs = downloadTimeoutMs;
    request.idleTimeoutMs = downloadTimeoutMs;
    request.maxBodyBytes = limit;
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

    if (result.outcome == http::Outcome::tooLarge)
    {
        part.discard();
        logError ("  <- " + statusText + " but " + name + " is larger than the "
                  + juce::File::descriptionOfSizeInBytes (limit) + " a download may be; nothing was kept");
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
