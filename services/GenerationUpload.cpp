#include "GenerationUpload.h"

#include "FileDigest.h"
#include "UploadSlots.h"

#include "foundation/AddressPolicy.h"
#include "foundation/ApiClient.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace quill_ark::generation
{
namespace
{
    bool isSuccess (int status) { return status >= 200 && status <= 299; }

    void logError (const juce::String& message)
    {
        if (log::isEnabled (log::error))
            log::write (log::error, "gen", message);
    }

    /** The working record of one input file. */
    struct Entry
    {
        juce::File file;
        juce::String sha256, uploadId, key, uri, url, contentType;
        /** The file as it was when the upload began; its size is the one
            announced to the storage. */
        FileStamp stamp;
        juce::int64 size = 0;
    };

    juce::String megabytes (juce::int64 bytes) { return juce::String (juce::roundToInt ((double) bytes / 1.0e6)) + " MB"; }

    /** The sentence for a file over the limit, logged; empty when it fits. */
    juce::String refuseOversized (const juce::File& file, juce::int64 size)
    {
        if (size <= maxUploadBytes)
            return {};

        const auto message = file.getFileName() + " is " + megabytes (size) + ", over the " + megabytes (maxUploadBytes)
                             + " limit for one file. Crop it, or export it at a lower sample rate.";
        logError (message + " (" + file.getFullPathName() + ")");
        return message;
    }

    juce::String readBackMessage (const Entry& entry)
    {
        return "Could not read " + entry.file.getFileName() + " back to upload it.";
    }

    /** The optional second upload thread, joined on every way out of its
        scope: a std::thread destroyed while joinable ends the process. */
    class SecondWorker
    {
    public:
        SecondWorker() = default;
        ~SecondWorker() { join(); }

        /** Starts the work on a thread of its own; without a thread to be
            had, nothing starts and the caller's thread does it all. */
        template <typename Work>
        void start (Work&& work)
        {
            try
            {
                thread = std::thread (std::forward<Work> (work));
            }
            catch (const std::system_error&)
            {
                // No second thread to be had: the caller's uploads every file.
            }
        }

        void join()
        {
            if (thread.joinable())
                thread.join();
        }

    private:
        std::thread thread;

        JUCE_DECLARE_NON_COPYABLE (SecondWorker)
    };

    /** The shared state of the upload workers of one call. */
    class Transfer
    {
    public:
        Transfer (const std::vector<Entry>& allEntries, const std::vector<size_t>& queued, const UploadJob& uploadJob, juce::String& callerError)
            : entries (allEntries), queue (queued), job (uploadJob), error (callerError)
        {
            for (auto index : queue)
                totalBytes += entries[index].size;
        }

        /** Runs the files on this thread and, with two or more, on one more,
            and returns once both are done. A worker that throws fails the
            call as a refused transfer would. */
        bool run()
        {
            SecondWorker second;

            fenced ([this, &second]
            {
                report();

                if (queue.size() >= 2)
                    second.start ([this] { fenced ([this] { workWithOwnersToken(); }); });

                work();
            });

            second.join();
            return ! failed && ! stopRequested();
        }

    private:
        bool stopRequested() const { return job.stopRequested != nullptr && job.stopRequested(); }
        bool shouldEnd() const { return failed || stopRequested(); }

        /** Runs a worker's part. An exception it throws is logged once (by
            the fence) and ends the call as failed, so the other worker
            starts no further file. Never throws. */
        template <typename Part>
        void fenced (Part&& part) noexcept
        {
            if (guarded::run ("gen", workerName, std::forward<Part> (part)))
                return;

            const juce::ScopedLock sl (errorLock);

            if (failed.exchange (true))
                return;

            try
            {
                if (! stopRequested())
                    error = "Uploading your audio failed. Try again.";
            }
            catch (...)
            {
                // Left without its sentence, the call still fails, and the
                // run says so in its own words.
            }
        }

        void workWithOwnersToken()
        {
            if (job.cancelToken == nullptr)
                return work();

            const api::ScopedCancelToken scope (*job.cancelToken);
            work();
        }

        void report()
        {
            if (totalBytes <= 0)
                return;

            // Computed and published under one lock, so a lower figure from
            // the other worker or a restarted attempt can never be published
            // after a higher one.
            const juce::ScopedLock sl (reportLock);
            const auto percent = (int) juce::jlimit<juce::int64> (0, 100, bytesDone.load() * 100 / totalBytes);

            if (percent <= lastPercent)
                return;

            lastPercent = percent;

            if (job.reportProgress != nullptr)
                job.reportProgress ("Uploading " + job.label + " (" + juce::String (percent) + "%)");
        }

        void work()
        {
            for (;;)
            {
                const auto position = next.fetch_add (1);

                if (position >= queue.size() || shouldEnd())
                    return;

                const auto& entry = entries[queue[position]];
                juce::int64 counted = 0;
                const auto failure = send (entry, counted);

                if (shouldEnd())
                    return;

                if (failure.isNotEmpty())
                {
                    logError (failure + " (" + entry.file.getFullPathName() + ", " + juce::String (entry.size) + " bytes)");

                    const juce::ScopedLock sl (errorLock);

                    if (! failed.exchange (true))
                        error = failure;

                    return;
                }

                bytesDone += entry.size - counted;
                report();
            }
        }

        /** One file's PUT; the sentence for the user when it failed. */
        juce::String send (const Entry& entry, juce::int64& counted)
        {
            // The size announced to the storage and the digest the upload is
            // cached under are the hashed ones: a file that vanished, or was
            // rewritten since (even at the same size), must not go up as if it
            // were that content. Checked before and after the transfer.
            const auto intact = [&entry]
            {
                return entry.file.existsAsFile() && file_stamp::of (entry.file) == entry.stamp;
            };

            if (! intact())
                return readBackMessage (entry);

            std::atomic<bool> changed { false };

            const auto progress = [&] (juce::int64 sent, juce::int64 total)
            {
                // The transfer announces the size it found when it opened
                // the file (0 until it knows).
                if (total > 0 && total != entry.size)
                {
                    changed = true;
                    return false;
                }

                if (sent != counted)
                {
                    bytesDone += sent - counted;
                    counted = sent;
                    report();
                }

                return ! shouldEnd();
            };

            const auto response = api::put (entry.url, entry.file, entry.contentType, progress, job.limits);

            if (changed || ! intact())
                return readBackMessage (entry);

            if (isSuccess (response.statusCode))
                return {};

            if (response.statusCode == 0)
                return "Uploading " + entry.file.getFileName() + " timed out before it finished.";

            return "Uploading " + entry.file.getFileName() + " failed.";
        }

        /** Names a worker in the log line of one that threw; made before
            the workers run, so the fence itself needs no memory. */
        const juce::String workerName { "an upload worker" };
        const std::vector<Entry>& entries;
        const std::vector<size_t>& queue;
        const UploadJob& job;
        juce::String& error;

        juce::int64 totalBytes = 0;
        std::atomic<size_t> next { 0 };
        std::atomic<juce::int64> bytesDone { 0 };
        int lastPercent = -1;  // guarded by reportLock
        juce::CriticalSection reportLock;
        std::atomic<bool> failed { false };
        juce::CriticalSection errorLock;
    };

    bool changedSinceHashing (const juce::File& file, const DigestCache* hashedAs)
    {
        if (hashedAs == nullptr)
            return false;

        const auto found = hashedAs->find (file.getFullPathName());

        if (found == hashedAs->end())
            return false;

        return file_stamp::of (file) != found->second.stamp;
    }

    juce::var presignBody (const std::vector<Entry>& entries, const std::vector<size_t>& queue, const juce::String& sessionUuid)
    {
        juce::Array<juce::var> files;

        for (auto index : queue)
        {
            auto* file = new juce::DynamicObject();
            file->setProperty ("fileName", entries[index].file.getFileName());
            file->setProperty ("size", entries[index].size);
            file->setProperty ("contentType", entries[index].contentType);
            files.add (juce::var (file));
        }

        auto* body = new juce::DynamicObject();
        body->setProperty ("sessionUuid", sessionUuid);
        body->setProperty ("files", files);
        return juce::var (body);
    }

    /** Asks for one slot per queued file and fills the entries from them;
        the sentence for the user when that failed. */
    juce::String claimSlots (std::vector<Entry>& entries, const std::vector<size_t>& queue, const UploadJob& job)
    {
        const auto response = api::post ("/dialogs/dialog/media/presign-uploads", presignBody (entries, queue, job.sessionUuid), job.accessToken);

        if (! isSuccess (response.statusCode))
        {
            if (response.statusCode == 0)
                return "Could not reach the server to upload your audio.";

            const auto text = api::getStringProperty (response.json, { "error", "message" });
            return text.isNotEmpty() ? text : juce::String ("Could not prepare the upload.");
        }

        const auto slots = uploads::readSlots (response.json);

        if ((size_t) slots.size() < queue.size())
            return "The server offered " + juce::String (slots.size()) + " upload slot(s) for " + juce::String ((int) queue.size())
                   + " file(s). Fields: " + api::describeKeys (response.json);

        for (size_t j = 0; j < queue.size(); ++j)
        {
            const auto& slot = slots.getReference ((int) j);

            if (! slot.isComplete())
                return "An upload slot arrived without an id, a key, a uri or a URL. Fields: " + api::describeKeys (slot.fields);

            if (! api::isAllowedAddress (slot.url))
            {
                logError ("refusing the upload address " + log::abbreviate (log::redact (slot.url), 200)
                          + ": only https, or http to this computer, is allowed");
                return "The server offered an upload address this plug-in does not send audio to.";
            }

            auto& entry = entries[queue[j]];
            entry.uploadId = slot.uploadId;
            entry.key = slot.key;
            entry.uri = slot.uri;
            entry.url = slot.url;
        }

        return {};
    }

    juce::var recordOf (const Entry& entry)
    {
        auto* record = new juce::DynamicObject();
        record->setProperty ("uploadId", entry.uploadId);
        record->setProperty ("key", entry.key);
        record->setProperty ("uri", entry.uri);
        record->setProperty ("fileName", entry.file.getFileName());
        return juce::var (record);
    }
} // namespace

juce::String refuseOversizedFiles (const juce::Array<juce::File>& files)
{
    for (const auto& file : files)
        if (auto message = refuseOversized (file, (juce::int64) file_stamp::of (file).size); message.isNotEmpty())
            return message;

    return {};
}

juce::StringArray hashFiles (const juce::Array<juce::File>& files, DigestCache& cache)
{
    juce::StringArray digests;

    for (const auto& file : files)
    {
        if (api::shouldStop())
            break;

        // Taken before reading: a file changed while it is read no longer
        // matches what is kept, and is read again next time.
        const auto stamp = file_stamp::of (file);
        const auto path = file.getFullPathName();

        if (const auto found = cache.find (path); found != cache.end() && found->second.stamp == stamp)
        {
            digests.add (found->second.sha256);
            continue;
        }

        const auto read = digest::sha256OfFile (file);

        // Cut short: what was read says nothing about the file.
        if (! read.has_value() && api::shouldStop())
            break;

        const auto digest = read.value_or (digest::unreadableDigest());
        cache[path] = { stamp, digest };
        digests.add (digest);
    }

    return digests;
}

bool uploadFiles (const juce::Array<juce::File>& files,
                  const juce::StringArray& hashes,
                  const UploadJob& job,
                  UploadCache& cache,
                  juce::Array<juce::var>& uploaded,
                  juce::String& error)
{
    if (files.isEmpty())
        return true;

    std::vector<Entry> entries;
    std::vector<size_t> queue;

    for (int i = 0; i < files.size(); ++i)
    {
        Entry entry;
        entry.file = files[i];
        entry.sha256 = hashes[i];
        entry.contentType = uploads::contentTypeFor (entry.file);
        entry.stamp = file_stamp::of (entry.file);
        entry.size = (juce::int64) entry.stamp.size;

        // Checked before hashing too; a file may have grown since.
        if (auto tooLarge = refuseOversized (entry.file, entry.size); tooLarge.isNotEmpty())
        {
            error = tooLarge;
            return false;
        }

        if (const auto found = cache.find (entry.sha256); found != cache.end())
        {
            entry.uploadId = found->second.uploadId;
            entry.key = found->second.key;
            entry.uri = found->second.uri;
        }
        else if (changedSinceHashing (entry.file, job.hashedAs))
        {
            // Its digest no longer says what would be sent.
            error = readBackMessage (entry);
            logError (error + " (" + entry.file.getFullPathName() + " changed after it was hashed)");
            return false;
        }
        else
        {
            queue.push_back (entries.size());
        }

        entries.push_back (entry);
    }

    if (log::isEnabled (log::info))
        log::write (log::info, "gen", "upload " + juce::String ((int) queue.size()) + " of " + juce::String (files.size()) + " file(s); "
                                          + juce::String (files.size() - (int) queue.size()) + " already on the server");

    if (! queue.empty())
    {
        const auto stopRequested = [&job] { return job.stopRequested != nullptr && job.stopRequested(); };

        if (const auto failure = claimSlots (entries, queue, job); failure.isNotEmpty())
        {
            if (! stopRequested())
                error = failure;

            return false;
        }

        if (! Transfer (entries, queue, job, error).run())
            return false;

        for (auto index : queue)
            if (const auto& entry = entries[index]; entry.sha256.isNotEmpty())
                cache[entry.sha256] = { entry.uploadId, entry.key, entry.uri };
    }

    for (const auto& entry : entries)
        uploaded.add (recordOf (entry));

    return true;
}

} // namespace quill_ark::generation
