/*
 * Runs real uploads of small files against a scripted server and checks the result, the requests
 * sent and what is left in the caches. Files are hashed first, then one presign POST asks for a
 * slot per file, then each file's bytes go out in a PUT to its slot. The fixture keeps the digest
 * cache and the upload cache across uploads within a test, so a second upload shows what the first
 * one left behind. Server replies and callbacks have to be set before the upload starts, because
 * its workers use them from their own threads.
 */
#include "support/GenerationFixture.h"
#include "support/LogCapture.h"
#include "support/RewriteKeepingTimes.h"

#include "foundation/JobQueue.h"
#include "services/FileDigest.h"
#include "services/GenerationUpload.h"
#include "services/UploadSlots.h"

#include <juce_cryptography/juce_cryptography.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <pthread.h>

#include <unistd.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class GenerationUpload : public GenerationTest
{
protected:
    // What uploadFiles returns and fills in, kept together. The failure tests expect uploaded to
    // be empty even when some of the files did go through.
    struct Outcome
    {
        bool ok = false;
        juce::Array<juce::var> uploaded;
        juce::String error;
    };

    // Hashes at the moment of the call, so the digests describe the files as they are sent. A test
    // that changes a file between hashing and sending has to use the other overload, or the change
    // would simply be hashed along.
    Outcome upload (const juce::Array<juce::File>& files)
    {
        return upload (files, generation::hashFiles (files, digests));
    }

    // Files and hashes are matched by index, so both lists need the same length and order.
    Outcome upload (const juce::Array<juce::File>& files, const juce::StringArray& hashes)
    {
        generation::UploadJob job;
        job.sessionUuid = "s-1";
        job.label = "audio";
        job.reportProgress = [this] (const juce::String& text)
        {
            {
                // The lock covers the list alone and is released before duringProgress runs, so a
                // slow callback does not hold up a report from the other worker. The tests read
                // the list without the lock, after the upload has returned.
                const std::lock_guard<std::mutex> lock (progressLock);
                progress.add (text);
            }

            if (duringProgress != nullptr)
                duringProgress (text);
        };
        job.stopRequested = [this] { return stopCheck != nullptr && stopCheck(); };
        // The same cache that hashFiles filled, passed by address. It holds the stamp each file
        // had when it was hashed, which a digest string alone cannot tell.
        job.hashedAs = &digests;

        Outcome outcome;
        outcome.ok = generation::uploadFiles (files, hashes, job, uploadCache, outcome.uploaded, outcome.error);
        return outcome;
    }

    juce::File sparseFile (const juce::String& name, juce::int64 size) const
    {
        const auto file = writeFile (name, {});
        // Truncating an empty file upwards gives it the full length without writing data, and
        // reading it yields zeros. EXPECT is used because ASSERT cannot return from a function
        // that has a result.
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
        return file;
    }

    // Flattens the records to one string in their own order, such as "up-1:a.WAV,up-2:b.opus", so
    // one comparison checks ids, names and order together.
    static juce::String ids (const juce::Array<juce::var>& records)
    {
        juce::StringArray found;

        for (const auto& r : records)
            found.add (r["uploadId"].toString() + ":" + r["fileName"].toString());

        return found.joinIntoString (",");
    }

    /** The threads of this process named so now. A thread starts with the
        name of the thread that started it. */
    static int threadsNamed (const juce::String& name)
    {
        int count = 0;

        // Linux lists each thread of the process as a directory here. Its comm file holds the name
        // followed by a newline, hence the trim.
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            count += task.getChildFile ("comm").loadFileAsString().trim() == name ? 1 : 0;

        return count;
    }

    // Exactly 15 characters, the longest thread name Linux accepts. A longer one would be refused,
    // and threadsNamed would then find nothing.
    static constexpr const char* uploaderName = "quillark-upload";

    /** Every PUT to `count` slots from the `first` stalls unread until
        released, and then fails. */
    void stallTransfers (int count, int first = 1)
    {
        // With count 2 and first 5 this covers /upload/5 and /upload/6; other slots keep the
        // replies they have.
        for (int n = first; n < first + count; ++n)
            server.on ("PUT", "/upload/" + std::to_string (n), Reply::json (200, "").refusingToRead());
    }

    /** Runs the upload on a thread of its own (`uploadingThread`) while
        `whileStalled` looks on from this one, then releases the stalled
        transfers until the upload has ended (a transfer recorded but not
        yet waiting misses one release). */
    template <typename Look>
    Outcome uploadWhileStalled (const juce::Array<juce::File>& files, Look whileStalled)
    {
        std::promise<std::thread::id> started;
        // The name is set before the upload begins, so a worker started by it inherits the name
        // and is counted too. The file list is captured by value, while the promise can be
        // captured by reference because this function waits for it.
        auto outcome = std::async (std::launch::async, [this, files, &started]
        {
            ::pthread_setname_np (::pthread_self(), uploaderName);
            started.set_value (std::this_thread::get_id());
            return upload (files);
        });
        uploadingThread = started.get_future().get();
        // A failed ASSERT inside the callable returns from the callable alone. The release loop
        // below still runs, so a failing check does not leave the upload hanging.
        whileStalled();

        do
            server.releaseHangs();
        while (outcome.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready);

        return outcome.get();
    }

    /** A stop check that throws once, on the first call that `onThisThread`
        picks by the calling thread; every other call answers "go on". */
    void throwOnceFromStopCheck (std::function<bool (std::thread::id)> onThisThread)
    {
        stopCheck = [this, onThisThread]
        {
            // The thread is tested first, so a call from the other worker does not use up the
            // single throw. The atomic exchange lets one caller through even if two ask at the
            // same moment.
            if (onThisThread (std::this_thread::get_id()) && ! thrown.exchange (true))
                throw std::runtime_error ("no memory for the transfer");

            return false;
        };
    }

    std::mutex progressLock;
    juce::StringArray progress;
    /** Runs on the upload worker at each progress report. */
    std::function<void (const juce::String&)> duringProgress;
    /** The job's stop check, asked by both workers; none: never stop. */
    std::function<bool()> stopCheck;
    // Written on an upload thread and polled from the test thread, hence atomic. It stays true
    // after the throw, so it has to be reset before another throw is wanted.
    std::atomic<bool> thrown { false };
    /** The thread uploadWhileStalled runs the upload on. */
    std::thread::id uploadingThread;
    // Keyed by full path; an entry holds the SHA-256 and the stamp of the file it was computed
    // from.
    generation::DigestCache digests;
    // Keyed by content digest, not by path, which is why a copy under another name counts as
    // already uploaded.
    generation::UploadCache uploadCache;
};
} // namespace

// An empty list is a success, not an error, and does not even cost a presign request.
TEST_F (GenerationUpload, NoFilesSendNothing)
{
    const auto outcome = upload ({});

    EXPECT_TRUE (outcome.ok);
    EXPECT_TRUE (outcome.uploaded.isEmpty());
    EXPECT_EQ (server.requestCount(), 0u);
    EXPECT_TRUE (progress.isEmpty());
}

TEST_F (GenerationUpload, FilesAreStreamedThroughTheirSlotsAndNotSentTwice)
{
    scriptUploads (2);
    const auto a = writeFile ("a.WAV", "first clip");
    const auto b = writeFile ("b.opus", "second clip, longer");

    const auto first = upload ({ a, b });

    ASSERT_TRUE (first.ok) << first.error;
    EXPECT_EQ (ids (first.uploaded), "up-1:a.WAV,up-2:b.opus");
    EXPECT_EQ (juce::JSON::toString (first.uploaded[0], true), R"({"uploadId": "up-1", "key": "media/1", "uri": "s3://media/1", "fileName": "a.WAV"})");
    EXPECT_EQ (lastBody ("POST", "/dialogs/dialog/media/presign-uploads"),
               R"({"sessionUuid": "s-1", "files": [{"fileName": "a.WAV", "size": 10, "contentType": "audio/wav"}, )"
               R"({"fileName": "b.opus", "size": 19, "contentType": "audio/opus"}]})");

    const auto sent = puts();
    ASSERT_EQ (sent.size(), 2u);

    // Two workers may deliver the PUTs in either order, so each body is matched by its slot path
    // and not by its position.
    for (const auto& put : sent)
        EXPECT_EQ (put.body, put.path == "/upload/1" ? "first clip" : "second clip, longer") << put.path;

    // Same content again, even under another name: nothing is sent.
    const auto copy = writeFile ("copy.wav", "second clip, longer");
    // Cleared so that the emptiness check below speaks for the second upload alone.
    progress.clear();
    const auto again = upload ({ copy, a });

    ASSERT_TRUE (again.ok);
    // The results follow the order of this call and carry its file names, while the ids come from
    // the first upload: copy.wav gets up-2, the slot b.opus was sent to.
    EXPECT_EQ (ids (again.uploaded), "up-2:copy.wav,up-1:a.WAV");
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/media/presign-uploads"), 1u);
    EXPECT_EQ (puts().size(), 2u);
    EXPECT_TRUE (progress.isEmpty());
}

TEST_F (GenerationUpload, TwoFilesTravelAtOnceOnTwoThreads)
{
    scriptUploads (2);
    stallTransfers (2);
    const auto a = writeFile ("a.wav", "first clip"), b = writeFile ("b.wav", "second clip");

    // Each transfer stalls until released: both are under way only when
    // they run at once. (The presign request comes first.)
    bool bothUnderWay = false;
    int uploaders = 0;
    uploadWhileStalled ({ a, b }, [&]
    {
        // Three requests are one presign and two PUTs. If the files went one after the other, the
        // first stalled PUT would hold the count at two until the timeout.
        bothUnderWay = server.waitForRequests (3, 5000);
        uploaders = threadsNamed (uploaderName);
    });

    EXPECT_TRUE (bothUnderWay) << puts().size() << " transfer(s) under way";
    // One is the calling thread, which carries a transfer itself; the other is the worker it
    // started.
    EXPECT_EQ (uploaders, 2);
}

TEST_F (GenerationUpload, OneFileStartsNoSecondWorker)
{
    scriptUploads (1);
    stallTransfers (1);

    int uploaders = 0;
    const auto outcome = uploadWhileStalled ({ writeFile ("a.wav", "the only clip") }, [&]
    {
        // One presign and one PUT. Waiting for the PUT makes sure the threads are counted while
        // the transfer is under way.
        ASSERT_TRUE (server.waitForRequests (2, 5000));
        uploaders = threadsNamed (uploaderName);
    });

    EXPECT_EQ (uploaders, 1);
    EXPECT_EQ (outcome.error, "Uploading a.wav failed.") << "a stalled transfer ends refused";
}

TEST_F (GenerationUpload, AWorkerThatThrowsFailsTheUploadWhileTheOtherIsJoinedAndTheNextUploadWorks)
{
    // The calling thread throws while the second worker runs beside it, and
    // the second worker throws while the first one's transfer is stalled.
    const struct { const char* thrower; bool onCaller; } cases[] = { { "calling thread", true }, { "second thread", false } };
    const juce::Array<juce::File> files { writeFile ("a.wav", "first clip"), writeFile ("b.wav", "second clip") };
    // Each case takes two rounds of two slots, one for the failing upload and one for the retry.
    // The first case stalls slots 1 and 2 and retries on 3 and 4; the second stalls 5 and 6 and
    // retries on 7 and 8.
    scriptUploads (2, 4);
    int firstSlot = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.thrower);
        const LogCapture log (log::error);
        stallTransfers (2, firstSlot);
        firstSlot += 4;
        thrown = false;
        // With onCaller true this picks the thread that called upload; with false it picks any
        // thread but that one.
        throwOnceFromStopCheck ([this, onCaller = c.onCaller] (std::thread::id thread) { return (thread == uploadingThread) == onCaller; });

        // The stalled transfers are released only after the throw has happened, so the failure
        // meets a worker that is still busy and has to be joined.
        const auto failed = uploadWhileStalled (files, [&] { ASSERT_TRUE (pumpUntil ([&] { return thrown.load(); })); });

        EXPECT_FALSE (failed.ok);
        EXPECT_EQ (failed.error, "Uploading your audio failed. Try again.");
        EXPECT_TRUE (failed.uploaded.isEmpty());
        EXPECT_TRUE (uploadCache.empty());
        EXPECT_EQ (log.count ("an upload worker failed: no memory for the transfer"), 1);

        // Nothing of it stays behind: the same files go up in full next time.
        stopCheck = nullptr;
        const auto next = upload (files);

        ASSERT_TRUE (next.ok) << next.error;
        EXPECT_EQ (next.uploaded.size(), 2);
        // The next case sends the same contents. Left in the cache, they would count as uploaded
        // and no worker would have anything to do.
        uploadCache.clear();
    }
}

TEST_F (GenerationUpload, TheSizeLimitIsExact)
{
    on ("POST", "/dialogs/dialog/media/presign-uploads", Reply::json (503, R"({"error":"Storage is busy"})"));
    const auto small = writeFile ("small.wav", "x");

    // The digests are passed in directly, which spares the test from reading half a gigabyte of
    // zeros. One byte too many in the second file stops the whole batch before any request, the
    // small file included.
    const auto over = upload ({ small, sparseFile ("over.wav", 524288001) }, { "d1", "d2" });

    EXPECT_FALSE (over.ok);
    EXPECT_EQ (over.error, "over.wav is 524 MB, over the 524 MB limit for one file. Crop it, or export it at a lower sample rate.");
    EXPECT_EQ (server.requestCount(), 0u);

    // 524288000 is 500 * 1024 * 1024 and is still allowed. The presign error in the result is the
    // proof: the file passed the size check and its request reached the server.
    const auto atLimit = upload ({ sparseFile ("limit.wav", 524288000) }, { "d3" });

    EXPECT_FALSE (atLimit.ok);
    EXPECT_EQ (atLimit.error, "Storage is busy");
    EXPECT_TRUE (lastBody ("POST", "/dialogs/dialog/media/presign-uploads").contains (R"("size": 524288000)"));
}

TEST_F (GenerationUpload, SlotsAreReadFromEveryShapeTheServiceUses)
{
    // The list may be the whole answer or sit under one of several names, and a name whose value
    // is not a list is passed over for the next. A list nested one level deeper, inside an object
    // under data, is not found. Slots lacking fields are still counted, as the first case shows
    // with three.
    const struct { const char* answer; int slots; const char* firstUrl; } cases[] = {
        { R"([{"uploadId":"1","key":"k","uri":"u","url":"https://a/1"},{"id":"2"},{"id":"3"}])", 3, "https://a/1" },
        { R"({"uploads":"not a list","files":[{"id":"9","objectKey":"k","objectUri":"u","signedUrl":"https://a/9"}]})", 1, "https://a/9" },
        { R"({"presignedUrls":[{"uploadUrl":"https://a/p"}]})", 1, "https://a/p" },
        { R"({"data":[{"presignedUrl":"https://a/d"}]})", 1, "https://a/d" },
        { R"({"data":{"uploads":[{"url":"https://a/x"}]}})", 0, "" },
        { R"({"message":"ok"})", 0, "" },
    };

    for (const auto& c : cases)
    {
        const auto slots = uploads::readSlots (juce::JSON::parse (c.answer));
        // Has to be an ASSERT, since the first slot is read below.
        ASSERT_EQ (slots.size(), c.slots) << c.answer;

        if (c.slots > 0)
        {
            EXPECT_EQ (slots[0].url, c.firstUrl) << c.answer;
        }
    }

    // The alternative names for id, key, uri and URL together make a complete slot.
    const auto complete = uploads::readSlots (juce::JSON::parse (R"([{"id":"9","objectKey":"k","objectUri":"u","signedUrl":"https://a/9"}])"));
    EXPECT_TRUE (complete[0].isComplete());
}

TEST_F (GenerationUpload, APresignThatGivesNoUsableSlotsFailsBeforeAnyTransfer)
{
    const auto remote = R"({"uploads":[{"uploadId":"1","key":"k","uri":"u","url":"http://storage.example.org/put?X-Amz-Signature=s3cr3t"}]})";

    // An empty error text gives way to the message, and an unusable answer is described by its
    // field names and not their values, which could include a signed URL. A file address and a
    // plain http address on a remote host are both refused, although their slots are otherwise
    // complete.
    const struct { Reply answer; const char* error; } cases[] = {
        { Reply::json (200, "{}").droppingAfter (0), "Could not reach the server to upload your audio." },
        { Reply::json (500, "{}"), "Could not prepare the upload." },
        { Reply::json (403, R"({"error":"","message":"Uploads are closed"})"), "Uploads are closed" },
        { Reply::json (200, R"({"note":"none","uploads":[]})"), "The server offered 0 upload slot(s) for 1 file(s). Fields: note, uploads" },
        { Reply::json (200, R"({"uploads":[{"uploadId":"1","key":"k","uri":"u"}]})"),
          "An upload slot arrived without an id, a key, a uri or a URL. Fields: uploadId, key, uri" },
        { Reply::json (200, R"({"uploads":[{"uploadId":"1","key":"k","uri":"u","url":"file:///etc/passwd"}]})"),
          "The server offered an upload address this plug-in does not send audio to." },
        { Reply::json (200, remote), "The server offered an upload address this plug-in does not send audio to." },
    };

    const auto file = writeFile ("a.wav", "audio");
    // Captures across all the cases, so the checks after the loop cover every refusal.
    const LogCapture log;

    for (const auto& c : cases)
    {
        on ("POST", "/dialogs/dialog/media/presign-uploads", c.answer);
        const auto outcome = upload ({ file });

        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.error, c.error);
        EXPECT_TRUE (outcome.uploaded.isEmpty());
    }

    EXPECT_TRUE (puts().empty());
    EXPECT_TRUE (uploadCache.empty());
    EXPECT_TRUE (log.contains ("refusing the upload address"));
    // The refusal is logged, but the signature from the address must not end up in the log.
    EXPECT_FALSE (log.contains ("s3cr3t"));
}

TEST_F (GenerationUpload, AFileThatVanishesOrShrinksAfterHashingIsNotSent)
{
    // The clip has 12 bytes when hashed; these leave it missing, at 3 bytes or at 16. Growth
    // counts as well, because the digest no longer describes the content.
    const struct { const char* what; std::function<void (const juce::File&)> change; } cases[] = {
        { "deleted", [] (const juce::File& f) { f.deleteFile(); } },
        { "shrunk", [] (const juce::File& f) { ::truncate (f.getFullPathName().toRawUTF8(), 3); } },
        { "grown", [] (const juce::File& f) { f.appendText ("more"); } },
    };

    for (const auto& c : cases)
    {
        server.on ("PUT", "/upload/1", Reply::json (200, ""));
        on ("POST", "/dialogs/dialog/media/presign-uploads", Reply::json (200, slotsAnswer (1)));
        const auto file = writeFile ("clip.wav", "twelve bytes");
        // Hashed before the change, so the upload is given the digest of content that is gone.
        const auto hashes = generation::hashFiles ({ file }, digests);
        c.change (file);

        const auto outcome = upload ({ file }, hashes);

        EXPECT_FALSE (outcome.ok) << c.what;
        EXPECT_EQ (outcome.error, "Could not read clip.wav back to upload it.") << c.what;
    }

    EXPECT_TRUE (puts().empty());
    EXPECT_TRUE (uploadCache.empty());
}

TEST_F (GenerationUpload, AFileRewrittenAtTheSameSizeWhileUploadingIsNotCachedUnderItsOldDigest)
{
    // Before the transfer starts (the first report), or while it runs.
    const struct { const char* when; bool midTransfer; } cases[] = { { "before", false }, { "during", true } };
    // 16 characters times 131072 gives 2 MiB, enough for the transfer to report progress on its
    // way.
    const juce::String block = juce::String::repeatedString ("0123456789abcdef", 128 * 1024);
    int slot = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        ++slot;
        on ("POST", "/dialogs/dialog/media/presign-uploads", Reply::json (200, slotsAnswer (1, slot)));
        // The PUT is scripted to succeed, so the failure expected below has to come from the
        // upload noticing that the file changed.
        server.on ("PUT", "/upload/" + std::to_string (slot), Reply::json (200, ""));
        // Content of its own, which no earlier case has put on the server.
        const auto file = writeFile ("bounce" + juce::String (slot) + ".wav", juce::String (slot) + block.substring (1));
        file.setLastModificationTime (juce::Time (1700000000000));
        const auto hashes = generation::hashFiles ({ file }, digests);
        bool rewritten = false;

        duringProgress = [&] (const juce::String& text)
        {
            // The bracket is part of the match, so "(10%)" and "(100%)" are not mistaken for the
            // opening "(0%)" report.
            const bool transferring = ! text.endsWith ("(0%)");

            if (rewritten || transferring != c.midTransfer)
                return;

            // A re-bounce of the same length, written in place.
            rewritten = true;
            juce::FileOutputStream out (file);
            // JUCE opens an existing file positioned at its end; without going back to the start
            // this would append and change the size.
            out.setPosition (0);
            const auto other = juce::String::repeatedString ("fedcba9876543210", 128 * 1024);
            out.write (other.toRawUTF8(), other.getNumBytesAsUTF8());
            // Flushed before the time is set, as a write landing later would move the modification
            // time again. The new time is five seconds after the first, a gap that whole-second
            // timestamps still show.
            out.flush();
            file.setLastModificationTime (juce::Time (1700000005000));
        };

        const auto outcome = upload ({ file }, hashes);
        // The callback refers to locals of this pass and must not outlive them.
        duringProgress = nullptr;

        ASSERT_TRUE (rewritten);
        ASSERT_EQ (file.getSize(), (juce::int64) block.length());
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.error, "Could not read " + file.getFileName() + " back to upload it.");
        EXPECT_EQ (uploadCache.count (hashes[0]), 0u) << "never cached under the old content's digest";
    }

    EXPECT_TRUE (uploadCache.empty());
}

// One file's success is not kept when another is refused: a.wav is accepted with 200, yet neither
// the result nor the cache mentions it, so a retry sends both.
TEST_F (GenerationUpload, ARefusedTransferFailsTheCallAndCachesNothing)
{
    on ("POST", "/dialogs/dialog/media/presign-uploads", Reply::json (200, slotsAnswer (2)));
    server.on ("PUT", "/upload/1", Reply::json (200, ""));
    server.on ("PUT", "/upload/2", Reply::json (403, "<Error>AccessDenied</Error>"));

    const auto outcome = upload ({ writeFile ("a.wav", "one"), writeFile ("b.wav", "two") });

    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.error, "Uploading b.wav failed.");
    EXPECT_TRUE (outcome.uploaded.isEmpty());
    EXPECT_TRUE (uploadCache.empty());
}

TEST_F (GenerationUpload, ProgressOnlyRisesAndEndsAtAHundred)
{
    scriptUploads (3);
    const juce::String block = juce::String::repeatedString ("0123456789abcdef", 128 * 1024);
    // Three files of 2 MiB, 4 MiB and 4 bytes over two workers, so reports from different threads
    // have to merge into one rising figure.
    const auto outcome = upload ({ writeFile ("a.wav", block), writeFile ("b.wav", block + block), writeFile ("c.wav", "tiny") });

    ASSERT_TRUE (outcome.ok) << outcome.error;
    ASSERT_GE (progress.size(), 2);
    EXPECT_EQ (progress[0], "Uploading audio (0%)");
    EXPECT_EQ (progress[progress.size() - 1], "Uploading audio (100%)");

    int last = -1;

    for (const auto& text : progress)
    {
        const auto percent = text.fromFirstOccurrenceOf ("(", false, false).getIntValue();
        // Strictly greater, so a repeated percentage fails too. Starting from -1 lets the opening
        // 0 pass.
        EXPECT_GT (percent, last) << text;
        last = percent;
    }
}

TEST_F (GenerationUpload, ContentTypesFollowTheExtensionInAnyCase)
{
    const struct { const char* name; const char* type; } cases[] = {
        { "a.WAV", "audio/wav" }, { "a.aif", "audio/aiff" },  { "a.AIFF", "audio/aiff" }, { "a.flac", "audio/flac" },
        { "a.mp3", "audio/mpeg" }, { "a.m4a", "audio/mp4" },  { "a.ogg", "audio/ogg" },   { "a.aac", "audio/aac" },
        { "a.opus", "audio/opus" }, { "a.caf", "application/octet-stream" }, { "noextension", "application/octet-stream" },
    };

    // juce::File expects an absolute path, hence the folder in front; the files themselves do not
    // exist and only the name matters.
    for (const auto& c : cases)
        EXPECT_EQ (uploads::contentTypeFor (juce::File ("/tmp/" + juce::String (c.name))), c.type) << c.name;
}

TEST_F (GenerationUpload, DigestsMatchSha256AndAreReusedOnlyForTheFileAsItWasHashed)
{
    const auto file = writeFile ("clip.wav", "abc");
    const auto abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ (generation::hashFiles ({ file }, digests)[0], abc);

    // What is kept stands for the file while its stamp is the same.
    digests[file.getFullPathName()].sha256 = "kept";
    EXPECT_EQ (generation::hashFiles ({ file }, digests)[0], "kept");

    // A later modification time: read again.
    file.replaceWithText ("xyz");
    // Moved five seconds ahead so that the stamp differs even where times are kept in whole
    // seconds.
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    EXPECT_EQ (generation::hashFiles ({ file }, digests)[0], juce::SHA256 (juce::String ("xyz").toUTF8()).toHexString());

    const auto missing = folder / "missing.wav";
    // A missing file still gets an entry of digest length, so the hashes stay aligned with the
    // files by index.
    EXPECT_EQ (generation::hashFiles ({ missing }, digests)[0], juce::String::repeatedString ("0", 64));
    EXPECT_FALSE (digests[missing.getFullPathName()].stamp.found());

    // Larger than one read block, and not a multiple of it.
    juce::MemoryBlock bytes ((size_t) (3 << 20) + 17);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) (i * 31 + 7);
    const auto large = folder / "large.wav";
    large.replaceWithData (bytes.getData(), bytes.getSize());
    // A failed read becomes an empty string, which fails the comparison instead of reading an
    // empty optional.
    EXPECT_EQ (digest::sha256OfFile (large).value_or (juce::String()), juce::SHA256 (large).toHexString());
}

TEST_F (GenerationUpload, ClipsRewrittenAtTheSameSizeWithTheirTimesPutBackAreHashedAndUploadedAgain)
{
    // A tagger or `cp -p` leaves size and modification time as they were;
    // an editor's save renames a new file over the old one.
    const struct { const char* how; Rewrite rewrite; } cases[] = {
        { "in place", Rewrite::inPlace },
        { "renamed over", Rewrite::byRename },
    };
    constexpr int clips = 5;
    // Five slots for each of three rounds: the first upload and one for each kind of rewrite.
    scriptUploads (clips, 3);
    juce::Array<juce::File> files;

    for (int i = 0; i < clips; ++i)
        files.add (writeFile ("clip" + juce::String (i) + ".wav", "take 1 of clip " + juce::String (i)));

    ASSERT_TRUE (upload (files).ok);
    int takes = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        ++takes;

        // The take number stays a single digit, so "take 2 of clip 3" is as long as "take 1 of
        // clip 3" and neither size nor modification time gives the rewrite away.
        for (int i = 0; i < clips; ++i)
            ASSERT_TRUE (rewriteKeepingTimes (files[i], "take " + juce::String (takes) + " of clip " + juce::String (i), c.rewrite));

        const LogCapture log (log::info);
        const auto hashes = generation::hashFiles (files, digests);
        const auto again = upload (files, hashes);

        ASSERT_TRUE (again.ok) << again.error;
        // A stale digest would be found in the upload cache and counted here as already on the
        // server.
        EXPECT_TRUE (log.contains ("upload 5 of 5 file(s); 0 already on the server")) << log.text();

        for (int i = 0; i < clips; ++i)
            EXPECT_EQ (hashes[i], juce::SHA256 (files[i].loadFileAsString().toUTF8()).toHexString()) << i;

        // What the storage received is the audio the files hold now.
        const auto sent = puts();
        // The record of PUTs grows over the whole test: 10 after the first rewrite and 15 after
        // the second. The last five belong to this round.
        ASSERT_EQ (sent.size(), (size_t) (clips * takes));
        std::set<std::string> received, held;

        for (int i = 0; i < clips; ++i)
        {
            received.insert (sent[sent.size() - clips + (size_t) i].body);
            held.insert (files[i].loadFileAsString().toStdString());
        }

        // Compared as sets because the workers may finish the clips in any order.
        EXPECT_EQ (received, held);
        // Makes sure the files really hold the new take; without it, two equal sets of old audio
        // would pass.
        EXPECT_EQ (held.count ("take " + std::to_string (takes) + " of clip 0"), 1u);
    }
}

TEST_F (GenerationUpload, HashingStopsBetweenBlocksWhenItsWorkIsCancelledAndKeepsNothingHalfRead)
{
    // Sparse files just under the upload limit: seconds of reading in all,
    // yet nothing on disk.
    juce::Array<juce::File> files;

    for (int i = 0; i < 4; ++i)
        files.add (sparseFile ("long" + juce::String (i) + ".wav", generation::maxUploadBytes));

    // Declared before the queue, so it is destroyed after it and the job's reference stays valid
    // throughout.
    juce::StringArray hashed;
    JobQueue worker ("hashing");
    worker.post ([&] { hashed = generation::hashFiles (files, digests); });
    // Without this wait the cancel could arrive before any hashing had begun, and stopping midway
    // would go untested.
    ASSERT_TRUE (waitUntil ([&] { return worker.isRunningJob(); }));

    // As a sign-out does to the generation worker.
    worker.cancelAndWait();

    // A cancelled run returns a shorter list holding just the files it finished. It is read only
    // after cancelAndWait, when the worker no longer writes to it.
    ASSERT_LT (hashed.size(), files.size());
    EXPECT_EQ (digests.size(), (size_t) hashed.size());

    // Files are hashed in order, so those past the end of the list were cut off or not begun. With
    // one digest returned, files 1 to 3 must have no entry, or a partial hash could later be taken
    // for the real one.
    for (int i = hashed.size(); i < files.size(); ++i)
        EXPECT_EQ (digests.count (files[i].getFullPathName()), 0u) << i;
}
