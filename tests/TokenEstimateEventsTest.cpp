#include "support/AccountFixture.h"
#include "support/ThreadStarts.h"

#include "plugin/RecordingPageView.h"
#include "foundation/ProcessWorker.h"
#include "plugin/TokenEstimateEvents.h"
#include "services/TokenEstimate.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class TokenEstimateEventsTest : public SignedInEventsTest<TokenEstimateEvents>
{
protected:
    /** Plays the page's estimate and waits for `count` answers in all. */
    std::vector<juce::var> estimate (const juce::String& json, std::size_t count = 1)
    {
        view.dispatch ("estimateTokens", juce::JSON::parse (json));
        waitUntil ([&] { return view.sentNamed ("tokenEstimate").size() >= count; });
        return view.sentNamed ("tokenEstimate");
    }

    /** Waits until the estimates' worker has nothing left and every answer
        it queued for the message thread has been handled. */
    void settle()
    {
        ASSERT_TRUE (waitUntil ([&] { return ! events.has_value() || events->isIdle(); }));
        bool handled = false;
        juce::MessageManager::callAsync ([&handled] { handled = true; });
        ASSERT_TRUE (waitUntil ([&] { return handled; }));
    }

    static juce::String json (const juce::var& value) { return juce::JSON::toString (value, true); }

    /** The process's worker for other background work, which the
        processor and the editor share. */
    juce::SharedResourcePointer<ProcessWorker> worker;
};
} // namespace

TEST_F (TokenEstimateEventsTest, AnswersCarryTheStatusTheServicesFieldsAndTheIdAsSent)
{
    struct Case
    {
        int status;
        std::string body;
        const char* id;
        const char* expected;
        bool warned;
    };

    const Case cases[] = {
        { 200, R"({"canProceed":true,"minBalanceRequestAmount":12})", R"(7)",
          R"({"id":7,"httpStatus":200,"canProceed":true,"amount":12,"error":""})", false },
        { 402, R"({"canProceed":false,"minBalanceRequestAmount":30,"message":"Top up first"})", R"("est-9")",
          R"({"id":"est-9","httpStatus":402,"canProceed":false,"amount":30,"error":"Top up first"})", false },
        { 500, R"({"error":"","message":"pricing is down"})", R"(8.5)",
          R"({"id":8.5,"httpStatus":500,"canProceed":null,"amount":null,"error":"pricing is down"})", true },
        { 200, R"(not json)", nullptr,
          R"({"id":0,"httpStatus":200,"canProceed":null,"amount":null,"error":""})", false },
    };

    std::size_t answered = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        LogCapture log (log::warn);
        on ("POST", token_estimate::path, Reply::json (c.status, c.body));

        const juce::String idPart = c.id == nullptr ? juce::String() : juce::String (R"("id":)") + c.id + ",";
        const auto answers = estimate ("{" + idPart + R"("contextDuration":12.5,"stemsCount":3})", ++answered);
        ASSERT_EQ (answers.size(), answered);

        EXPECT_EQ (json (answers.back()), json (juce::JSON::parse (c.expected)));
        EXPECT_EQ (log.contains ("token estimate refused: " + juce::String (c.status)), c.warned);
    }

    // The body is priced for one variation when the page names none, and
    // carries the session's token.
    const auto last = lastRequest ("POST", token_estimate::path);
    ASSERT_TRUE (last.has_value());
    EXPECT_EQ (normalJson (last->body), normalJson (R"({"variations":1,"contextDuration":12.5,"stemsCount":3})"));
    EXPECT_EQ (juce::String (last->header ("Authorization")), juce::String ("Bearer ") + sessionAccess);
}

TEST_F (TokenEstimateEventsTest, AnUnreachableServiceAnswersStatusZeroAndWarns)
{
    api::setOriginsForTesting ("http://127.0.0.1:" + juce::String (StandInServer::unusedPort()), server.origin());
    LogCapture log (log::warn);

    const auto answers = estimate (R"({"id":3,"variations":2,"contextDuration":4,"stemsCount":1})");

    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (json (answers[0]), json (juce::JSON::parse (R"({"id":3,"httpStatus":0,"canProceed":null,"amount":null,"error":""})")));
    EXPECT_TRUE (log.contains ("token estimate refused: unreachable"));
}

TEST_F (TokenEstimateEventsTest, ANewerEstimateEndsTheOneInFlightAndTheLatestIsAnsweredWithItsOwnAnswer)
{
    // The first answer is slow; while it is awaited the page sends two more.
    // The page keeps only the answer to its latest estimate: the one in
    // flight is ended and never answered, and the latest is answered. The
    // middle one may have been replaced while queued, or asked and answered
    // before the latest came: that is the worker's speed, not a promise.
    // Each estimate's stems count is its id here; the stand-in answers 100,
    // 200, 300 to its first, second and third request.
    onSequence ("POST", token_estimate::path,
                { Reply::json (200, R"({"canProceed":true,"minBalanceRequestAmount":100})").withDelay (3000),
                  Reply::json (200, R"({"canProceed":true,"minBalanceRequestAmount":200})"),
                  Reply::json (200, R"({"canProceed":true,"minBalanceRequestAmount":300})") });

    view.dispatch ("estimateTokens", juce::JSON::parse (R"({"id":1,"stemsCount":1})"));
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    view.dispatch ("estimateTokens", juce::JSON::parse (R"({"id":2,"stemsCount":2})"));
    view.dispatch ("estimateTokens", juce::JSON::parse (R"({"id":3,"stemsCount":3})"));

    // The latest is answered.
    ASSERT_TRUE (waitUntil ([this]
    {
        const auto answers = view.sentNamed ("tokenEstimate");
        return std::any_of (answers.begin(), answers.end(), [] (const juce::var& a) { return a["id"] == juce::var (3); });
    }));
    settle();

    juce::StringArray asked;
    for (const auto& r : server.requests())
        asked.add (juce::JSON::parse (juce::String (r.body))["stemsCount"].toString());

    const auto order = asked.joinIntoString (",");
    ASSERT_TRUE (order == "1,3" || order == "1,2,3") << order;

    // Every answer answers a request after the first (the middle one may
    // also have been ended in flight), once, under the id of the estimate
    // that request was for.
    const auto answers = view.sentNamed ("tokenEstimate");
    juce::StringArray answered;

    for (const auto& answer : answers)
    {
        const auto request = (int) answer["amount"] / 100 - 1;
        ASSERT_TRUE (request >= 1 && request < asked.size()) << juce::JSON::toString (answer, true);
        EXPECT_EQ (answer["id"].toString(), asked[request]) << juce::JSON::toString (answer, true);
        answered.add (asked[request]);
    }

    answered.removeDuplicates (false);
    EXPECT_EQ (answered.size(), (int) answers.size()) << "an estimate answered twice";
}

TEST_F (TokenEstimateEventsTest, AnEstimateIsAnsweredWhileTheProcessWorkerIsStuckOnOtherWork)
{
    on ("POST", token_estimate::path, Reply::json (200, R"({"canProceed":true,"minBalanceRequestAmount":12})"));

    // The shared worker is held by slow work of another kind (an export log
    // or a file-manager reveal waiting on a service that does not answer).
    // The work owns what it waits on: it may still be waking up when the
    // test has ended.
    struct Hold
    {
        juce::WaitableEvent release;
        std::atomic<bool> started { false };
    };
    const auto hold = std::make_shared<Hold>();
    worker->post ([hold]
    {
        hold->started = true;
        hold->release.wait (20000);
    });
    ASSERT_TRUE (waitUntil ([&] { return hold->started.load(); }));

    const auto answers = estimate (R"({"id":5})");
    hold->release.signal();

    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["id"], juce::var (5));
    EXPECT_EQ (answers[0]["amount"], juce::var (12));
}

TEST_F (TokenEstimateEventsTest, WithoutAThreadToAskOnTheEstimateIsAnsweredAsUnanswered)
{

    {
        const ScopedThreadStartsFail noThreads;
        view.dispatch ("estimateTokens", juce::JSON::parse (R"({"id":5,"mode":"generate"})"));
    }

    const auto sent = view.sentNamed ("tokenEstimate");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (json (sent[0]), json (token_estimate::answerFor (5, {})));
    settle();
    EXPECT_EQ (countRequests ("POST", token_estimate::path), 0u);
}

TEST_F (TokenEstimateEventsTest, SignedOutNothingIsAskedAndNothingAnswered)
{
    auth().signOut();
    ASSERT_TRUE (auth().getAccessToken().isEmpty());

    view.dispatch ("estimateTokens", juce::JSON::parse (R"({"id":1})"));

    EXPECT_TRUE (events->isIdle());
    settle();
    EXPECT_EQ (countRequests ("POST", token_estimate::path), 0u);
    EXPECT_TRUE (view.sentNamed ("tokenEstimate").empty());
}

TEST_F (TokenEstimateEventsTest, AnAnswerArrivingAfterTheEditorClosedIsDropped)
{
    on ("POST", token_estimate::path, Reply::json (200, R"({"canProceed":true,"minBalanceRequestAmount":5})").withDelay (200));

    view.dispatch ("estimateTokens", juce::JSON::parse (R"({"id":1})"));
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    events.reset();

    settle();
    EXPECT_TRUE (view.sentNamed ("tokenEstimate").empty());
}

TEST (TokenEstimate, CountsOfAnySizeAreSentAsIntegersInRange)
{
    const struct { const char* payload; const char* body; } cases[] = {
        { R"({"variations":1e300,"stemsCount":-1e300})", R"({"variations":2147483647,"contextDuration":0.0,"stemsCount":-2147483648})" },
        { R"({"variations":"2","stemsCount":4.7})", R"({"variations":2,"contextDuration":0.0,"stemsCount":4})" },
        { R"({"variations":null,"stemsCount":[3]})", R"({"variations":0,"contextDuration":0.0,"stemsCount":0})" },
        { R"({})", R"({"variations":1,"contextDuration":0.0,"stemsCount":0})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (juce::JSON::toString (token_estimate::bodyFor (juce::JSON::parse (c.payload)), true),
                   juce::JSON::toString (juce::JSON::parse (c.body), true)) << c.payload;
}
