/*
 * Runs billing refreshes against canned server replies and compares the published state, the
 * stored profile and the log with what those replies carry. A signed-in service comes first, then
 * the replies, then the job, because the worker may send its requests as soon as the job is
 * queued. The state is read only after the billing work has ended. Profile, balance and prices can
 * fail separately, and the tests pin down which old values survive and when the user is told.
 */
#include "support/AccountFixture.h"

#include "account/AccountJson.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
using Job = AuthService::Job;

class AuthBilling : public AccountTest
{
protected:
    // Returns a copy of the state as it stands after the wait. A timed-out wait is recorded but
    // does not stop the test, so the caller's checks then run on whatever was published by that
    // time.
    AuthState refreshWith (Job job, const Reply& user, const Reply& balance, const Reply& prices)
    {
        on ("GET", "/users/user", user);
        on ("GET", "/users/token/balance/available", balance);
        on ("GET", "/users/token/prices", prices);
        auth().enqueue (job);
        EXPECT_TRUE (waitForBilling());
        return auth().getState();
    }
};
} // namespace

TEST_F (AuthBilling, ARefreshPublishesProfileBalancePlansAndTopUpsAndStoresTheProfile)
{
    makeSignedInService();

    const auto state = refreshWith (Job::refreshBilling,
                                    Reply::json (200, R"({"data":{"user":{"id":"u-1","email":"ada@example.org","tokenBalance":3,"userSubscription":{"pricingId":"price-basic","status":"active"}}}})"),
                                    Reply::json (200, R"({"data":{"tokenBalance":8}})"),
                                    Reply::json (200, R"({"data":{"subscriptionPlans":[{"name":"Basic","subscriptionPrices":[{"priceId":"price-basic"}]}],"tokenPricings":[{"stripePriceId":"pack-1","quantity":50,"price":4,"bonus":[{"subcriptionPricingId":"price-basic","tokenAmount":5}]}]}})"));

    // The profile reply says 3 tokens and the balance reply says 8: the balance endpoint wins.
    EXPECT_EQ (state.profile.tokenBalance, 8.0);
    EXPECT_EQ (state.profile.subscriptionStatus, "active");
    ASSERT_EQ (state.plans.size(), 1u);
    // The price in the reply names no interval, so this value is the parser's default.
    EXPECT_EQ (state.plans[0].interval, "daily");
    ASSERT_EQ (state.topUps.size(), 1u);
    // The amount is the pack's quantity of 50; the bonus of 5 is kept apart and not added.
    EXPECT_EQ (state.topUps[0].tokenAmount, 50.0);
    ASSERT_EQ (state.topUps[0].bonuses.size(), 1u);
    EXPECT_TRUE (state.billingMessage.isEmpty());

    // The worker stores the profile after it has published the state.
    const auto stored = [this] { return account::decodeProfile (memory.snapshot()["profile"]); };
    // Polling for the new balance is what tells this write from the profile stored at sign-in.
    ASSERT_TRUE (waitUntil ([&] { return stored().tokenBalance == 8.0; })) << stored().tokenBalance;
    EXPECT_EQ (stored().subscriptionPricingId, "price-basic");
}

TEST_F (AuthBilling, OnlyATotalFailureSaysSo)
{
    struct Case
    {
        const char* what;
        Reply user, balance, prices;
        const char* message;
        const char* code;
    };

    const auto dropped = Reply::json (200, "{}").droppingAfter (0);

    // With the profile unread, the balance reply picks the message: its own words if it has some,
    // "unreachable" if it never came, otherwise the general text. In the last row the profile
    // alone answers, and that is enough to keep the message empty.
    const std::vector<Case> cases {
        { "no network at all", dropped, dropped, dropped, "Could not reach the server. Check your connection.", "serverUnreachable" },
        { "the balance's own words when the prices answered", Reply::json (500, "{}"), Reply::json (500, R"({"message":"Balance service down"})"),
          Reply::json (502, "{}"), "Balance service down", "" },
        { "the balance unanswered when the prices answered", Reply::json (500, "{}"), dropped, Reply::text (500, ""),
          "Could not reach the server. Check your connection.", "serverUnreachable" },
        { "errors without words", Reply::json (500, "{}"), Reply::json (503, "{}"), Reply::json (500, "{}"), "Could not load billing details.", "" },
        { "a profile answered is no failure", Reply::json (200, R"({"email":"ada@example.org"})"), dropped, dropped, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        makeSignedInService();
        const auto state = refreshWith (Job::refreshBilling, c.user, c.balance, c.prices);

        EXPECT_EQ (state.billingMessage, c.message);
        EXPECT_EQ (state.billingMessageCode, c.code);
        // Holds in each row: a failed profile read must leave the signed-in email in place.
        EXPECT_EQ (state.profile.email, "ada@example.org");
        service.reset();
    }
}

TEST_F (AuthBilling, FailedPricesKeepTheListsAndABalanceRefreshClearsTheMessage)
{
    makeSignedInService();
    // A good refresh first, so that the failed one has a plan list to lose.
    answerBillingReads();
    auth().enqueue (Job::refreshBilling);
    ASSERT_TRUE (waitForBilling());
    ASSERT_EQ (auth().getState().plans.size(), 1u);

    const auto dropped = Reply::json (200, "{}").droppingAfter (0);
    auto state = refreshWith (Job::refreshBilling, dropped, dropped, dropped);
    EXPECT_EQ (state.plans.size(), 1u);
    EXPECT_EQ (state.billingMessageCode, "serverUnreachable");

    const LogCapture log;
    // Here the balance stands at the top level, while the first test has it under "data"; both
    // shapes are read.
    state = refreshWith (Job::refreshBalance, dropped, Reply::json (200, R"({"tokenBalance":21})"), dropped);
    EXPECT_TRUE (state.billingMessage.isEmpty());
    EXPECT_EQ (state.profile.tokenBalance, 21.0);
    EXPECT_EQ (state.plans.size(), 1u);
    EXPECT_TRUE (log.contains ("refreshed balance 21, subscription none (profile call failed)"));
}

TEST_F (AuthBilling, ABalanceRefreshWithNothingAnsweredKeepsTheBalance)
{
    makeSignedInService();
    const LogCapture log;
    const auto dropped = Reply::json (200, "{}").droppingAfter (0);

    const auto state = refreshWith (Job::refreshBalance, dropped, dropped, dropped);

    // No reply carried a balance, so 40 can only be the one from sign-in. It must not fall to 0.
    EXPECT_EQ (state.profile.tokenBalance, 40.0);
    EXPECT_TRUE (log.contains ("refresh kept the previous balance: neither the profile nor the balance endpoint answered"));
    EXPECT_FALSE (state.tokensBusy);
}
