/*
 * Follows a language choice from the moment it is shown, through the PUT that saves it, to the
 * point where it is kept or rolled back. Two values are compared throughout: the language in the
 * published state, which changes at once, and the one in the stored profile, which follows what
 * the server accepted. Saves run on the worker, so the tests pause it or wait for a request to
 * arrive whenever the order of choices and saves matters.
 */
#include "support/AccountFixture.h"

#include "account/AccountJson.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class AuthLanguage : public AccountTest
{
protected:
    juce::String shown() { return auth().getState().profile.languageId; }
    // Decodes the stored profile anew on each call, so it can be polled while the worker writes.
    juce::String stored() { return account::decodeProfile (memory.snapshot()["profile"]).languageId; }

    /** Waits until `puts` saves were sent and the worker has ended them,
        their keychain writes included. */
    void waitForSaves (std::size_t puts)
    {
        // The request count rises before the reply is handled, hence the second condition. A
        // timeout here ends only this helper; the calling test goes on.
        ASSERT_TRUE (waitUntil ([&] { return countRequests ("PUT", "/users/user/u-1") >= puts && auth().isIdleForTesting(); }));
    }
};
} // namespace

TEST_F (AuthLanguage, ASavedChoiceStaysAndIsStored)
{
    on ("PUT", "/users/user/u-1", Reply::json (200, "{}"));
    makeSignedInService();

    auth().chooseLanguage ("ko");
    EXPECT_EQ (shown(), "ko");
    waitForSaves (1);

    EXPECT_EQ (shown(), "ko");
    EXPECT_EQ (stored(), "ko");
    EXPECT_EQ (lastBody ("PUT", "/users/user/u-1"), normalJson (R"({"languageId":"ko"})"));
}

TEST_F (AuthLanguage, AFailedSaveRollsBack)
{
    struct Case
    {
        const char* what;
        Reply reply;
        // The reason comes from the reply's "error" field, else from the method and path, else
        // from the connection failure. The logged path stops before the profile id.
        const char* logLine;
    };

    const std::vector<Case> cases {
        { "refused with words", Reply::json (500, R"({"error":"Nope"})"), "language not saved: Nope" },
        { "refused without", Reply::json (500, "{}"), "language not saved: PUT /users/user." },
        { "no answer", Reply::json (200, "{}").droppingAfter (0), "language not saved: Could not reach the server. Check your connection." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        on ("PUT", "/users/user/u-1", c.reply);
        makeSignedInService();
        // Made anew for each row, so a line logged by an earlier row cannot satisfy the check.
        const LogCapture log;

        auth().chooseLanguage ("ko");
        waitForSaves (1);
        ASSERT_TRUE (waitUntil ([&] { return shown() == "en"; }));

        EXPECT_EQ (stored(), "en");
        EXPECT_TRUE (log.contains (c.logLine));
        service.reset();
    }
}

TEST_F (AuthLanguage, AnOlderSaveThatSucceedsWinsOverANewerOneThatFails)
{
    onSequence ("PUT", "/users/user/u-1", { Reply::json (200, "{}").withDelay (300), Reply::json (500, "{}") });
    makeSignedInService (R"({"id":"u-1","email":"a@b.c","languageId":"en"})");

    auth().chooseLanguage ("ko");
    // The first save must be under way before the next choice. Two choices still in the queue
    // would become one PUT, and there would be no older save to win.
    ASSERT_TRUE (server.waitForRequests (1, 2000));
    auth().chooseLanguage ("en");
    EXPECT_EQ (shown(), "en");
    waitForSaves (2);

    // The server accepted "ko" and refused "en", so the rollback goes to "ko", the last accepted
    // value, and not to the "en" of sign-in.
    EXPECT_EQ (shown(), "ko");
    EXPECT_EQ (stored(), "ko");
}

TEST_F (AuthLanguage, ChoicesQueuedBeforeTheSaveStartsMakeOnePut)
{
    on ("PUT", "/users/user/u-1", Reply::json (200, "{}"));
    makeSignedInService();
    // Holds the worker so that all three choices are made before a save can start; the last one is
    // sent.
    auth().pauseWorkerForTesting (true);

    auth().chooseLanguage ("ko");
    auth().chooseLanguage ("en");
    auth().chooseLanguage ("ko");
    auth().pauseWorkerForTesting (false);
    waitForSaves (1);

    EXPECT_EQ (countRequests ("PUT", "/users/user/u-1"), 1u);
    EXPECT_EQ (lastBody ("PUT", "/users/user/u-1"), normalJson (R"({"languageId":"ko"})"));
    EXPECT_EQ (shown(), "ko");
}

TEST_F (AuthLanguage, ARefreshWhileAChoiceIsPendingShowsTheChoice)
{
    // The save is held unanswered, so the choice stays pending.
    on ("PUT", "/users/user/u-1", Reply::json (200, "{}").refusingToRead());
    answerBillingReads();
    makeSignedInService();
    // Pausing fixes the order in the queue: refresh first, then the save.
    auth().pauseWorkerForTesting (true);

    auth().enqueue (AuthService::Job::refreshBalance);
    auth().chooseLanguage ("ko");
    auth().pauseWorkerForTesting (false);

    // The worker takes its jobs in turn: once the save is sent, the refresh
    // has ended and stored the profile it read.
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("PUT", "/users/user/u-1") == 1; }));
    EXPECT_EQ (shown(), "ko");
    const auto kept = account::decodeProfile (memory.snapshot()["profile"]);
    // 15 comes from the refresh, which shows that the stored profile is the new one and not the
    // one from sign-in.
    EXPECT_EQ (kept.tokenBalance, 15.0);
    EXPECT_EQ (kept.languageId, "en"); // the keychain keeps what the server accepted
}

TEST_F (AuthLanguage, UnknownEmptyOrUnchangedChoicesDoNothing)
{
    makeSignedInService();
    auth().pauseWorkerForTesting (true);

    // In turn: empty, already chosen, not a known id, a path, and a known id in the wrong case.
    // With the worker paused, a job queued by mistake would still be in the queue below.
    for (const auto* id : { "", "en", "kr", "../../users", "EN" })
        auth().chooseLanguage (id);

    EXPECT_TRUE (auth().getQueueForTesting().empty());
    EXPECT_EQ (shown(), "en");
}

TEST_F (AuthLanguage, TheProfileIdIsOneEscapedPathSegment)
{
    on ("PUT", "/users/user/a b/c", Reply::json (200, "{}"));
    makeSignedInService (R"({"id":"a b/c","email":"a@b.c","languageId":"en"})");

    auth().chooseLanguage ("ko");
    ASSERT_TRUE (server.waitForRequests (1, 2000));

    // The slash inside the id becomes %2F, so "a b/c" stays one segment instead of two.
    EXPECT_EQ (server.requests().back().target, "/prod/api/v1/users/user/a%20b%2Fc");
    service.reset();

    // Dots are not changed by escaping, so ".." would still mean the parent path. The save is
    // given up before a request is sent, and the count below stays at the 1 from the first half.
    makeSignedInService (R"({"id":"..","email":"a@b.c","languageId":"en"})");
    const LogCapture log;
    auth().chooseLanguage ("ko");
    ASSERT_TRUE (waitUntil ([&] { return shown() == "en"; }));
    EXPECT_TRUE (log.contains ("language not saved: the profile id cannot stand in an address"));
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (AuthLanguage, SignedOutAChoiceQueuesNothing)
{
    makeService();
    auth().chooseLanguage ("ko");

    EXPECT_FALSE (auth().isWorkerRunningForTesting());
    // Signed out, the choice is still shown, but no worker is started to save it.
    EXPECT_EQ (shown(), "ko");
}
