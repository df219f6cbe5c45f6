#include "support/AccountFixture.h"

#include <thread>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
using Job = AuthService::Job;

class AuthServiceCore : public AccountTest
{
};

struct Queued
{
    Job job;
    juce::String first {}, second {};

    bool operator== (const AuthService::PendingJob& p) const
    {
        return p.job == job && p.firstArgument == first && p.secondArgument == second;
    }
};
} // namespace

TEST_F (AuthServiceCore, StartsFromWhatTheKeychainHolds)
{
    struct Case
    {
        const char* what;
        std::map<juce::String, juce::String> items;
        AuthState::Status status;
        const char* messageCode;
        const char* email;
        std::map<juce::String, juce::String> itemsAfter;
    };

    const auto past = juce::String (juce::Time::currentTimeMillis() - 1000);
    const auto profile = juce::String (R"({"id":"u-1","email":"ada@example.org","tokenBalance":3})");

    const std::vector<Case> cases {
        { "nothing stored", {}, AuthState::signedOut, "", "", {} },
        { "a session with its profile", { { "accessToken", "a" }, { "profile", profile } }, AuthState::signedIn, "", "ada@example.org",
          { { "accessToken", "a" }, { "profile", profile } } },
        { "a profile that is not JSON", { { "accessToken", "a" }, { "profile", "{not json" } }, AuthState::signedIn, "", "",
          { { "accessToken", "a" }, { "profile", "{not json" } } },
        { "an expired access token", { { "accessToken", "a" }, { "accessTokenExpiry", past } }, AuthState::signedIn, "", "",
          { { "accessToken", "a" }, { "accessTokenExpiry", past } } },
        { "an orphaned refresh token", { { "refreshToken", "r" } }, AuthState::signedOut, "sessionExpired", "", {} },
        { "a passed expiry alone", { { "accessTokenExpiry", past } }, AuthState::signedOut, "sessionExpired", "",
          { { "accessTokenExpiry", past } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (const auto& [account, value] : c.items)
            keychain::store (account, value);

        makeService();
        const auto state = auth().getState();

        EXPECT_EQ (state.status, c.status);
        EXPECT_EQ (state.messageCode, c.messageCode);
        EXPECT_EQ (state.profile.email, c.email);
        EXPECT_TRUE (state.persistent);
        EXPECT_EQ (memory.snapshot(), c.itemsAfter);
        EXPECT_FALSE (auth().isWorkerRunningForTesting());

        service.reset();

        for (const auto& [account, value] : memory.snapshot())
            keychain::remove (account);
    }
}

TEST_F (AuthServiceCore, TheKeychainIsReadOnceAndOnlyWhenTheSessionIsLoaded)
{
    FlakyKeychain counting;
    keychain::setBackendForTesting (&counting);
    seedSession();

    // A processor takes the service when a host merely builds an instance.
    service.emplace();
    EXPECT_EQ (counting.reads.load(), 0);
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
    EXPECT_FALSE (auth().hasSession());

    auth().loadStoredSession();
    const auto readsOfTheLoad = counting.reads.load();
    EXPECT_GT (readsOfTheLoad, 0);
    EXPECT_EQ (auth().getState().status, AuthState::signedIn);
    EXPECT_EQ (auth().getState().profile.email, "ada@example.org");

    auth().loadStoredSession();
    EXPECT_EQ (counting.reads.load(), readsOfTheLoad);
    EXPECT_FALSE (auth().isWorkerRunningForTesting());
}

TEST_F (AuthServiceCore, TheSessionIsShownAsKeptOnlyWhenTheKeychainAnswers)
{
    struct Case
    {
        const char* what;
        KeychainBackend* backend;
        bool persistent;
        const char* logged;
        const char* notLogged;
    };

    AbsentKeychain absent;
    const std::vector<Case> cases {
        { "a keychain that answers", &memory, true, "keychain available", "keychain unavailable" },
        { "no keychain", &absent, false, "keychain unavailable", "keychain available" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        keychain::setBackendForTesting (c.backend);
        const LogCapture log (log::info);

        makeService();
        EXPECT_EQ (auth().getState().persistent, c.persistent);
        EXPECT_TRUE (log.contains (c.logged));
        EXPECT_FALSE (log.contains (c.notLogged));

        // Every later change carries the same answer.
        auth().clearSession ("Bye.", "code");
        EXPECT_EQ (auth().getState().persistent, c.persistent);
        service.reset();
    }
}

TEST_F (AuthServiceCore, SignedOutItRefusesEveryJobButSignIn)
{
    const LogCapture log;
    makeService();

    EXPECT_FALSE (auth().enqueue (Job::refreshBilling));
    EXPECT_FALSE (auth().getState().billingBusy);
    EXPECT_FALSE (auth().isWorkerRunningForTesting());
    EXPECT_TRUE (log.contains ("refresh billing skipped: not signed in"));

    auth().pauseWorkerForTesting (true);
    EXPECT_TRUE (auth().enqueue (Job::signIn));
    EXPECT_TRUE (auth().isWorkerRunningForTesting());
    EXPECT_EQ (auth().getQueueForTesting().size(), 1u);
}

TEST_F (AuthServiceCore, QueuingFoldsReplacesAndAppendsByTheRules)
{
    struct Case
    {
        const char* what;
        std::vector<Queued> calls;
        std::vector<Queued> queue;
    };

    const std::vector<Case> cases {
        { "a balance read folds into a queued billing refresh",
          { { Job::refreshBilling }, { Job::refreshBalance } }, { { Job::refreshBilling } } },
        { "a billing refresh does not fold into a queued balance read",
          { { Job::refreshBalance }, { Job::refreshBilling } }, { { Job::refreshBalance }, { Job::refreshBilling } } },
        { "two coupon checks leave one with the newer code",
          { { Job::checkCoupon, "price-1", "FIRST" }, { Job::checkCoupon, "price-2", "SECOND" } },
          { { Job::checkCoupon, "price-2", "SECOND" } } },
        { "three language choices leave one with the last",
          { { Job::saveLanguage, "ko" }, { Job::saveLanguage, "en" }, { Job::saveLanguage, "ko" } }, { { Job::saveLanguage, "ko" } } },
        { "the same price twice runs once",
          { { Job::subscribe, "price-1" }, { Job::subscribe, "price-1" } }, { { Job::subscribe, "price-1" } } },
        { "two prices both run, in order",
          { { Job::buyTokens, "pack-1" }, { Job::buyTokens, "pack-2" } }, { { Job::buyTokens, "pack-1" }, { Job::buyTokens, "pack-2" } } },
        { "a plan change folds on its price alone",
          { { Job::changeSubscription, "price-1", "A" }, { Job::changeSubscription, "price-1", "B" } },
          { { Job::changeSubscription, "price-1", "A" } } },
        { "the portal folds while queued",
          { { Job::openBillingPortal }, { Job::openBillingPortal }, { Job::cancelSubscription } },
          { { Job::openBillingPortal }, { Job::cancelSubscription } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        makeSignedInService();
        auth().pauseWorkerForTesting (true);

        for (const auto& call : c.calls)
            EXPECT_TRUE (auth().enqueue (call.job, call.first, call.second));

        const auto queue = auth().getQueueForTesting();
        ASSERT_EQ (queue.size(), c.queue.size());

        for (size_t i = 0; i < queue.size(); ++i)
            EXPECT_TRUE (c.queue[i] == queue[i]) << "element " << i;

        service.reset();
    }
}

TEST_F (AuthServiceCore, QueuingShowsItsChangeAtOnce)
{
    makeSignedInService();
    auth().pauseWorkerForTesting (true);

    auth().enqueue (Job::refreshBalance);
    auto state = auth().getState();
    EXPECT_TRUE (state.tokensBusy);
    EXPECT_FALSE (state.billingBusy);

    auth().enqueue (Job::checkCoupon, "price-1", "SAVE10");
    state = auth().getState();
    EXPECT_EQ (state.coupon.code, "SAVE10");
    EXPECT_TRUE (state.coupon.busy);
    EXPECT_FALSE (state.coupon.valid);

    auth().enqueue (Job::subscribe, "price-1");
    state = auth().getState();
    EXPECT_TRUE (state.billingBusy);
    EXPECT_TRUE (state.subscriptionSwitch.priceId.isEmpty());
}

TEST_F (AuthServiceCore, BusyFlagsEndWhenNoBillingJobRemainsEvenWithACouponCheckBehind)
{
    on ("POST", "/users/stripe/payment", Reply::json (200, R"({"url":"https://pay.example.test/c"})"));
    on ("POST", "/users/stripe/coupon", Reply::json (200, R"({"percent_off":10})"));
    makeSignedInService (R"({"id":"u-1","email":"ada@example.org"})");
    auth().pauseWorkerForTesting (true);
    auth().enqueue (Job::subscribe, "price-1");
    auth().enqueue (Job::checkCoupon, "price-1", "SAVE10");
    auth().pauseWorkerForTesting (false);

    ASSERT_TRUE (waitUntil ([this] { return ! auth().getState().coupon.busy; }));
    const auto state = auth().getState();
    EXPECT_FALSE (state.billingBusy);
    EXPECT_FALSE (state.tokensBusy);
    EXPECT_TRUE (state.coupon.valid);
}

TEST_F (AuthServiceCore, AJobsCommitKeepsACouponCheckQueuedMeanwhile)
{
    answerBillingReads();
    on ("GET", "/users/token/prices",
        Reply::json (200, R"({"subscriptionPlans":[{"name":"Pro","subscriptionPrices":[{"priceId":"price-pro"}]}]})").withDelay (300));
    on ("POST", "/users/stripe/coupon", Reply::json (404, "{}").withDelay (100));
    makeSignedInService();

    auth().enqueue (Job::refreshBilling);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", "/users/token/prices") == 1; }));
    auth().enqueue (Job::checkCoupon, "price-pro", "SAVE10");

    // The billing refresh has committed its plans; the coupon check queued
    // while it ran is still shown as pending.
    ASSERT_TRUE (waitUntil ([this] { return auth().getState().plans.size() == 1; }));
    auto state = auth().getState();
    EXPECT_EQ (state.coupon.code, "SAVE10");
    EXPECT_TRUE (state.coupon.busy);
    EXPECT_FALSE (state.billingBusy);

    ASSERT_TRUE (waitUntil ([this] { return ! auth().getState().coupon.busy; }));
    state = auth().getState();
    EXPECT_EQ (state.coupon.code, "SAVE10");
    EXPECT_FALSE (state.coupon.valid);
    EXPECT_EQ (state.plans.size(), 1u);
}

TEST_F (AuthServiceCore, ASignOutWhileAJobRunsDropsItsResult)
{
    answerBillingReads();
    on ("GET", "/users/token/prices", Reply::json (200, R"({"subscriptionPlans":[{"name":"Pro","subscriptionPrices":[{"priceId":"p"}]}]})").withDelay (300));
    makeSignedInService();

    const LogCapture log;
    auth().enqueue (Job::refreshBilling);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", "/users/token/prices") == 1; }));
    auth().signOut();

    // Once the job has ended (and the worker has removed the ended
    // session's items), nothing of the old session came back.
    ASSERT_TRUE (waitUntil ([&] { return log.count ("  <- 200") >= 3 && auth().isIdleForTesting(); }));

    const auto state = auth().getState();
    EXPECT_EQ (state.status, AuthState::signedOut);
    EXPECT_TRUE (state.plans.empty());
    EXPECT_TRUE (state.profile.email.isEmpty());
    EXPECT_TRUE (memory.snapshot().empty());
}

TEST_F (AuthServiceCore, DestroyingTheServiceWhileIdleReturnsPromptly)
{
    makeSignedInService();
    auth().enqueue (Job::signIn);  // starts the thread; skipped at once as signed in
    ASSERT_TRUE (auth().isWorkerRunningForTesting());

    const auto start = juce::Time::getMillisecondCounter();
    service.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
}

TEST_F (AuthServiceCore, DestroyingTheServiceMidRequestCancelsTheRequestAndWaits)
{
    on ("GET", "/users/user", Reply::json (200, "{}").hangingAfterHeaders());
    makeSignedInService();

    auth().enqueue (Job::refreshBalance);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", "/users/user") == 1; }));

    const auto start = juce::Time::getMillisecondCounter();
    service.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
    EXPECT_EQ (countRequests ("GET", "/users/token/balance/available"), 0u);
}

TEST_F (AuthServiceCore, TheLastHolderMayGoAwayWhileAnotherThreadsRequestIsInFlight)
{
    on ("GET", "/users/user", Reply::json (200, "{}").withHeader ("x-authorization", "fixture-late-rotation").withDelay (300));
    makeSignedInService();

    api::Response response;
    std::thread requester ([&] { response = api::get ("/users/user", sessionAccess); });
    ASSERT_TRUE (server.waitForRequests (1, 2000));

    // The requesting thread now holds the only reference; the service ends
    // on that thread when its request is over, never on its own.
    service.reset();
    requester.join();

    EXPECT_EQ (response.statusCode, 200);
    EXPECT_EQ (memory.snapshot().at ("accessToken"), "fixture-late-rotation");
}

TEST_F (AuthServiceCore, ClearingASessionRemovesItsItemsAgainWhenAlreadySignedOut)
{
    makeService();
    keychain::store ("profile", "{}");

    auth().clearSession ("Bye.", "code");

    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
    EXPECT_EQ (auth().getState().message, "Bye.");
    EXPECT_TRUE (waitUntil ([this] { return memory.snapshot().empty(); }));
}

TEST_F (AuthServiceCore, SigningOutCommitsAtOnceAndLeavesTheKeychainToTheWorker)
{
    makeSignedInService();
    auth().pauseWorkerForTesting (true);

    auth().signOut();

    // The caller (the message thread) never waits on the keychain.
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
    EXPECT_FALSE (auth().hasSession());
    EXPECT_EQ (memory.snapshot().count ("accessToken"), 1u);

    auth().pauseWorkerForTesting (false);
    EXPECT_TRUE (waitUntil ([this] { return memory.snapshot().empty(); }));
}

TEST_F (AuthServiceCore, DestroyingTheServiceRemovesItemsTheWorkerHadNotRemovedYet)
{
    makeSignedInService();
    auth().pauseWorkerForTesting (true);
    auth().clearSession ("Your session expired. Sign in again.", "sessionExpired");
    service.reset();

    EXPECT_TRUE (memory.snapshot().empty());
    EXPECT_EQ (makeService().getState().status, AuthState::signedOut);
}
