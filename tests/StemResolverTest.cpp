#include "services/StemResolver.h"
#include "support/AccountFixture.h"
#include "support/LogCapture.h"
#include "support/ThreadStarts.h"

#include <vector>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
constexpr const char* presignPath = "/dialogs/dialog/stems/presigned-url";

class StemResolverTest : public AccountTest
{
protected:
    struct Answer
    {
        juce::String batchId;
        juce::var resolved;
    };

    // Signs in before the resolver exists, because its requests carry the session's token. Replies
    // must be set up on the server before the first enqueue, which may start asking at once.
    StemResolver& makeResolver()
    {
        makeSignedInService();
        resolver = std::make_unique<StemResolver>();
        // Appends without a lock, which holds only because the callback runs from the message loop
        // that the test itself is running.
        resolver->onResolved = [this] (const juce::String& batchId, const juce::var& resolved)
        { answers.push_back ({ batchId, resolved }); };
        return *resolver;
    }

    static StemResolver::Batch batch (const juce::String& id, juce::StringArray uris, bool isWaveform = false)
    {
        return { id, std::move (uris), isWaveform };
    }

    /** The resolved list as "uri=url" lines. */
    static juce::StringArray pairs (const juce::var& resolved)
    {
        juce::StringArray lines;

        // getArray gives null for a var that is not an array, so callers must pass a list; an
        // empty one yields no lines.
        for (const auto& entry : *resolved.getArray())
            lines.add (entry["uri"].toString() + "=" + entry["url"].toString());

        return lines;
    }

    void TearDown() override
    {
        // Members are destroyed in reverse order, so answers would go before the resolver whose
        // callback writes to it. Resetting here also ends its work before the base class takes
        // down its own set-up.
        resolver.reset();
        AccountTest::TearDown();
    }

    std::unique_ptr<StemResolver> resolver;
    std::vector<Answer> answers;
};
} // namespace

TEST_F (StemResolverTest, PayloadsAreReadWithoutDuplicatesInThePagesOrder)
{
    // Empty uris mean that no batch is expected at all: an empty list, a string in place of a list
    // and a missing list are treated alike. "B" and "b" stay apart, as the comparison is
    // case-sensitive.
    struct Case { const char* payload; juce::StringArray uris; bool isWaveform; };
    const Case cases[] = {
        { R"({"batchId":"b1","uris":["a","b","a"],"isWaveform":true})", { "a", "b" }, true },
        { R"({"batchId":"b2","uris":["B","b"]})", { "B", "b" }, false },
        { R"({"batchId":"b3","uris":[]})", {}, false },
        { R"({"batchId":"b4","uris":"a"})", {}, false },
        { R"({"batchId":"b5"})", {}, false },
    };

    for (const auto& c : cases)
    {
        const auto batch = StemResolver::batchFromPayload (juce::JSON::parse (c.payload));

        if (c.uris.isEmpty())
        {
            EXPECT_FALSE (batch.has_value()) << c.payload;
            continue;
        }

        ASSERT_TRUE (batch.has_value()) << c.payload;
        EXPECT_EQ (batch->uris, c.uris) << c.payload;
        EXPECT_EQ (batch->isWaveform, c.isWaveform) << c.payload;
        EXPECT_EQ (batch->batchId, juce::JSON::parse (c.payload)["batchId"].toString());
    }
}

TEST_F (StemResolverTest, ALibrarysWorthOfAddressesIsReadPromptly)
{
    // Each address twice: comparing every address with every earlier one
    // takes minutes here.
    constexpr int count = 50000;
    juce::Array<juce::var> uris;

    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < count; ++i)
            uris.add ("s3://bucket/waveforms/stem-" + juce::String (i) + ".json");

    // The object is reference-counted and the var made from it below takes ownership, so it is not
    // deleted by hand.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("uris", uris);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto batch = StemResolver::batchFromPayload (juce::var (payload));
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;

    ASSERT_TRUE (batch.has_value());
    ASSERT_EQ (batch->uris.size(), count);
    // Both rounds add the same addresses in the same order, so keeping first occurrences leaves
    // the last distinct one at the same index in both lists.
    EXPECT_EQ (batch->uris[count - 1], uris[count - 1].toString());
    // A loose bound that still tells the methods apart: pairwise checks over these 100,000 entries
    // would need about 2.5 thousand million string comparisons.
    EXPECT_LT (elapsedMs, 10000.0);
}

TEST_F (StemResolverTest, UnresolvedUrisAreMissingFromTheAnswer)
{
    // The signature is there for the last check: the address must reach the answer whole, while
    // the log must not show its query.
    const auto good = server.url ("/stems/a.wav?X-Amz-Signature=secret");
    // Replies are used up in request order, so a to f meet one each. An address is taken from
    // presignedUrl or from a plain text body; the 404, the JSON without an address, the file
    // address and the plain http one leave their uri out. That gives 2 of 6.
    onSequence ("POST", presignPath, {
        Reply::json (200, R"({"presignedUrl":")" + good + R"("})"),
        Reply::json (404, R"({"error":"unknown"})"),
        Reply::text (200, "https://storage.example.org/c.mp3", "text/plain"),
        Reply::json (200, R"({"other":"x"})"),
        Reply::json (200, R"({"url":"file:///etc/passwd"})"),
        Reply::json (200, R"({"url":"http://storage.example.org/f.wav"})"),
    });
    auto& r = makeResolver();
    LogCapture captured;

    r.enqueue (batch ("b1", { "a", "b", "c", "d", "e", "f" }));

    ASSERT_TRUE (waitUntil ([&] { return answers.size() == 1; }));
    EXPECT_EQ (answers[0].batchId, "b1");
    EXPECT_EQ (pairs (answers[0].resolved), juce::StringArray (juce::String ("a=" + good), juce::String ("c=https://storage.example.org/c.mp3")));
    EXPECT_TRUE (captured.contains ("presign 404 for b"));
    EXPECT_TRUE (captured.contains ("no url for d in"));
    EXPECT_TRUE (captured.contains ("refusing the address given for e"));
    EXPECT_TRUE (captured.contains ("refusing the address given for f"));
    EXPECT_TRUE (captured.contains ("resolved 2/6 for batch b1"));
    EXPECT_FALSE (captured.contains ("secret"));
}

TEST_F (StemResolverTest, TheWaveformFlagIsSentOnlyForWaveformBatches)
{
    on ("POST", presignPath, Reply::json (200, R"({"url":"https://storage.example.org/x"})"));
    auto& r = makeResolver();

    r.enqueue (batch ("audio", { "a" }));
    r.enqueue (batch ("wave", { "w" }, true));

    ASSERT_TRUE (waitUntil ([&] { return answers.size() == 2; }));
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    // For audio the flag is left out of the body, not sent as false.
    EXPECT_EQ (normalJson (requests[0].body), normalJson (R"({"uri":"a"})"));
    EXPECT_EQ (normalJson (requests[1].body), normalJson (R"({"uri":"w","isWaveform":true})"));
    EXPECT_EQ (requests[0].header ("Authorization"), std::string ("Bearer ") + sessionAccess);
}

TEST_F (StemResolverTest, BatchesAreAnsweredInOrderEvenWhenNothingResolves)
{
    // The first reply is the slow one, so a resolver that asked for batches side by side would
    // answer the second before it.
    onSequence ("POST", presignPath, {
        Reply::json (200, R"({"url":"https://storage.example.org/1"})").withDelay (100),
        Reply::json (500, "{}"),
        Reply::json (200, R"({"url":"https://storage.example.org/3"})"),
    });
    auto& r = makeResolver();

    r.enqueue (batch ("first", { "1" }));
    r.enqueue (batch ("second", { "2" }));
    r.enqueue (batch ("third", { "3" }));

    ASSERT_TRUE (waitUntil ([&] { return answers.size() == 3; }));
    EXPECT_EQ (answers[0].batchId, "first");
    EXPECT_EQ (answers[1].batchId, "second");
    EXPECT_EQ (answers[2].batchId, "third");
    // A batch whose only request failed still yields an array, empty and not void, so the page can
    // read it like any other.
    ASSERT_TRUE (answers[1].resolved.isArray());
    EXPECT_EQ (answers[1].resolved.size(), 0);
    EXPECT_EQ (pairs (answers[2].resolved), juce::StringArray ({ "3=https://storage.example.org/3" }));
}

TEST_F (StemResolverTest, DestroyingItCancelsTheRequestInFlightAndAnswersNothing)
{
    // The headers arrive but the body does not complete, so the request is still open when the
    // resolver is destroyed.
    on ("POST", presignPath, Reply::json (200, R"({"url":"https://storage.example.org/1"})").hangingAfterHeaders());
    auto& r = makeResolver();

    // Captures from debug level up, so that the cancelled line checked at the end is included.
    LogCapture log (log::debug);
    r.enqueue (batch ("hung", { "1", "2" }));
    r.enqueue (batch ("queued", { "3" }));
    // Without this wait the reset could come before the worker had asked for anything, and no
    // cancellation would be tested.
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    resolver.reset();

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (answers.empty());
    // Only uri "1" was asked for: neither the rest of its batch nor the queued batch is started
    // during destruction.
    EXPECT_EQ (server.requestCount(), 1u);
    EXPECT_TRUE (log.contains ("  <- cancelled")) << log.text();
    EXPECT_FALSE (log.contains ("unreachable")) << log.text();
}

TEST_F (StemResolverTest, WithoutAThreadWaitingBatchesAreAnsweredWithNothingResolvedAndTheNextStartsIt)
{
    on ("POST", presignPath, Reply::json (200, R"({"url":"https://storage.example.org/3"})"));
    auto& r = makeResolver();
    const LogCapture log;

    {
        // Thread starts fail only while this object lives, so both batches are enqueued inside the
        // scope and the third after it.
        const ScopedThreadStartsFail noThreads;
        r.enqueue (batch ("first", { "1", "2" }));
        r.enqueue (batch ("second", { "w" }, true));
    }

    // As batches whose every uri failed: the page waits out no time-out.
    ASSERT_TRUE (waitUntil ([&] { return answers.size() == 2; }));
    EXPECT_EQ (answers[0].batchId, "first");
    EXPECT_EQ (answers[1].batchId, "second");

    for (const auto& answer : answers)
    {
        ASSERT_TRUE (answer.resolved.isArray());
        EXPECT_EQ (answer.resolved.size(), 0);
    }

    EXPECT_EQ (server.requestCount(), 0u);
    // Each enqueue tries to start the thread anew, so two batches leave two lines. One failure
    // does not stop later attempts, which is what lets the third batch through.
    EXPECT_EQ (log.count ("could not start the thread \"Quillark stems\""), 2);
    EXPECT_TRUE (log.contains ("resolved 0/2 for batch first: no thread to resolve it on")) << log.text();

    // With a thread to be had, the next batch is resolved; the earlier
    // ones are not asked for again.
    r.enqueue (batch ("third", { "3" }));
    ASSERT_TRUE (waitUntil ([&] { return answers.size() == 3; }));
    EXPECT_EQ (answers[2].batchId, "third");
    EXPECT_EQ (pairs (answers[2].resolved), juce::StringArray ({ "3=https://storage.example.org/3" }));
    EXPECT_EQ (server.requestCount(), 1u);
}
