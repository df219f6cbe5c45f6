#include "foundation/FileUpload.h"
#include "support/LogCapture.h"
#include "support/StandInApi.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using quill_ark::testing::Reply;
using quill_ark::testing::StandInServer;

namespace
{
// Adds short limits and a large body to the base fixture, whose server takes its replies before
// the upload starts.
class FileUpload : public quill_ark::testing::StandInApiTest
{
protected:
    // Fast limits so that stalls and back-offs take a fraction of a second.
    const api::UploadLimits fast = api::UploadLimits().withStallMs (1000).withBackOffStepMs (100).withAnswerTimeoutMs (10000);

    // Larger than every socket buffer between the two ends, so a server that
    // does not read makes the upload stall.
    const juce::MemoryBlock big { 24 * 1024 * 1024, true };
};
} // namespace

TEST_F (FileUpload, AFileIsStreamedWithOnlyItsContentType)
{
    quill_ark::testing::TemporaryFolder folder;
    const auto file = folder / "context.wav";
    file.replaceWithText ("RIFF-data");
    // Set without the query, although the upload below has one: the server picks its reply by path
    // and still records the full target.
    server.on ("PUT", "/bucket/context.wav", Reply::text (200, ""));

    // The callback keeps the latest numbers and returns true to let the upload go on; returning
    // false would abort it.
    juce::int64 lastSent = 0, lastTotal = 0;
    const auto response = api::put (juce::String (url ("/bucket/context.wav?X-Amz-Signature=s1")), file, "audio/wav",
                                     [&] (juce::int64 sent, juce::int64 total) { lastSent = sent; lastTotal = total; return true; });

    EXPECT_EQ (response.statusCode, 200);
    const auto request = server.requests().at (0);
    EXPECT_EQ (request.method, "PUT");
    EXPECT_EQ (request.target, "/bucket/context.wav?X-Amz-Signature=s1");
    EXPECT_EQ (request.body, "RIFF-data");
    EXPECT_EQ (request.header ("Content-Type"), "audio/wav");
    // The signature in the query is what authorises this upload, so the headers of ordinary API
    // calls must stay off it.
    EXPECT_FALSE (request.hasHeader ("x-application-id"));
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    // "RIFF-data" has nine bytes, so the last report covers the whole file.
    EXPECT_EQ (lastSent, 9);
    EXPECT_EQ (lastTotal, 9);
}

TEST_F (FileUpload, TheRequestLineStopsBeforeTheQuery)
{
    server.on ("PUT", "/b", Reply::text (200, ""));
    quill_ark::testing::LogCapture captured;

    api::put (juce::String (url ("/b?X-Amz-Credential=cred&sig=zzz")), juce::MemoryBlock ("abc", 3), "text/plain");

    const auto lines = juce::StringArray::fromLines (captured.text());
    // Compares the end of the line: a search for the address anywhere in it would also pass if the
    // query followed.
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (auto& line) { return line.endsWith ("PUT " + juce::String (url ("/b"))); }))
        << captured.text();
    // The body is logged as its size, not its content.
    EXPECT_TRUE (captured.contains ("  -> <3 bytes>"));
    // These are the values of the two query parameters, looked for in the whole log and not just
    // in the request line.
    EXPECT_FALSE (captured.contains ("zzz"));
    EXPECT_FALSE (captured.contains ("cred"));
}

TEST_F (FileUpload, AConnectionThatNeverStartsIsTriedThreeTimesWithBackOff)
{
    quill_ark::testing::LogCapture captured;
    // Nothing listens on this port, so the connection fails before a byte is sent.
    const auto address = "http://127.0.0.1:" + juce::String (StandInServer::unusedPort()) + "/b";
    const auto started = juce::Time::getMillisecondCounter();

    const auto response = api::put (address, juce::MemoryBlock ("abc", 3), "text/plain", {}, fast);

    EXPECT_EQ (response.statusCode, 0);
    // Three attempts have two waits between them, 100 and 200 ms. The step grows with each
    // attempt, and no wait follows the last one.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 300u);
    EXPECT_EQ (captured.count ("  upload never started; attempt 2 of 3 in 100ms"), 1);
    EXPECT_EQ (captured.count ("  upload never started; attempt 3 of 3 in 200ms"), 1);
}

TEST_F (FileUpload, AStalledAttemptIsAbortedAndRetried)
{
    // The replies are used in order: the first request is left unread until the upload stalls, the
    // second is read and answered.
    server.onSequence ("PUT", "/b", { Reply::text (200, "").refusingToRead(), Reply::text (201, "") });
    quill_ark::testing::LogCapture captured;

    // The retry has to get all of its 24 MB through a server that reads: a
    // stall limit of a second would also fire whenever a loaded machine
    // leaves the server's thread unscheduled that long, so it is generous.
    const auto response = api::put (juce::String (url ("/b")), big, "application/octet-stream", {}, fast.withStallMs (5000));

    EXPECT_EQ (response.statusCode, 201);
    EXPECT_EQ (server.requestCount(), 2u);
    // The retry starts again from the first byte, so the second request holds the full 25,165,824
    // bytes rather than what the first attempt left over.
    EXPECT_EQ (server.requests().at (1).body.size(), big.getSize());
    EXPECT_EQ (captured.count ("  upload stalled; attempt 2 of 3 in 100ms"), 1);
}

TEST_F (FileUpload, AnUploadThatStallsEveryTimeGivesUpAfterThreeAttempts)
{
    server.on ("PUT", "/b", Reply::text (200, "").refusingToRead());
    const auto started = juce::Time::getMillisecondCounter();

    const auto response = api::put (juce::String (url ("/b")), big, "application/octet-stream", {}, fast);

    EXPECT_EQ (response.statusCode, 0);
    // The last attempt gave up on its own clock, which may run out before a
    // loaded server has even handled its request line.
    server.waitForRequests (3, 10000);
    EXPECT_EQ (server.requestCount(), 3u);
    // Three stalls of 1000 ms make up the lower bound; the two waits add 300 ms on top. The upper
    // bound leaves a loaded machine plenty of room.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 3000u);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 15000u);
}

TEST_F (FileUpload, TheCallerCanAbortAndIsNotRetried)
{
    // A server that does not read keeps the upload from finishing before the callback can stop it.
    server.on ("PUT", "/b", Reply::text (200, "").refusingToRead());
    quill_ark::testing::LogCapture captured;

    // Returns false as soon as 1 MiB is reported as sent, well short of the 24 MiB body.
    const auto response = api::put (juce::String (url ("/b")), big, "application/octet-stream",
                                    [] (juce::int64 sent, juce::int64) { return sent < 1024 * 1024; }, fast);

    EXPECT_EQ (response.statusCode, 0);
    EXPECT_TRUE (server.waitForRequests (1, 2000));
    EXPECT_FALSE (captured.contains ("attempt 2"));
    // This wait has to run out. A first retry would come after 100 ms, so 300 ms is long enough to
    // see one.
    EXPECT_FALSE (server.waitForRequests (2, 300));
}

TEST_F (FileUpload, ASlowAnswerAfterTheLastByteIsNotAStall)
{
    // The delay lies between the two limits: above the stall limit of 1000 ms, below the answer
    // timeout of 10000 ms. Once the last byte is out, only the second one counts.
    server.on ("PUT", "/b", Reply::text (200, "").withDelay (2500));

    const auto response = api::put (juce::String (url ("/b")), juce::MemoryBlock ("abc", 3), "text/plain", {}, fast);

    EXPECT_EQ (response.statusCode, 200);
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (FileUpload, AnErrorAnswerIsReturnedWithoutRetry)
{
    // A 403 is an answer, and sending the same bytes again would not change it. The body has to
    // reach the caller, because it names the reason.
    server.on ("PUT", "/b", Reply::text (403, "<Error>SignatureDoesNotMatch</Error>"));

    const auto response = api::put (juce::String (url ("/b")), juce::MemoryBlock ("abc", 3), "text/plain", {}, fast);

    EXPECT_EQ (response.statusCode, 403);
    EXPECT_TRUE (response.text.contains ("SignatureDoesNotMatch"));
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (FileUpload, ARefusedAddressIsNeitherOpenedNorRetried)
{
    quill_ark::testing::LogCapture captured;

    const auto response = api::put ("file:///tmp/quillark-upload-target", juce::MemoryBlock ("abc", 3), "text/plain", {}, fast);

    EXPECT_EQ (response.statusCode, 0);
    EXPECT_FALSE (juce::File ("/tmp/quillark-upload-target").exists());
    // A failed connection gives status 0 as well, so only the log shows that no further attempt
    // was made.
    EXPECT_FALSE (captured.contains ("attempt 2"));
}
