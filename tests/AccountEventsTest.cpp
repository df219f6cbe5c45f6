/*
 * Sends page events through a recording view and checks what the account service makes of them.
 * The fixture signs in from a stored session and pauses the service's worker, so jobs stay in the
 * queue where a test can read them. The tests cover the payload rules, the state sent back to the
 * page, sign-out and the verification address.
 */
#include "support/AccountFixture.h"

#include "account/AuthStatePayload.h"
#include "plugin/AccountEvents.h"
#include "plugin/RecordingPageView.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
using Job = AuthService::Job;

class AccountEventsTest : public AccountTest
{
protected:
    void SetUp() override
    {
        // The order matters: the stored session has to exist before loadStoredSession reads it,
        // and the handlers before a test dispatches an event.
        AccountTest::SetUp();
        seedSession();
        events.emplace (view);
        events->registerHandlers();
        events->getService().loadStoredSession();
        events->getService().pauseWorkerForTesting (true);
    }

    void TearDown() override
    {
        // Destroyed while the base fixture is still set up, since the service it holds works
        // against that fixture's server and stored items.
        events.reset();
        AccountTest::TearDown();
    }

    juce::var payload (const juce::String& json) const { return juce::JSON::parse (json); }

    std::vector<AuthService::PendingJob> queue() { return events->getService().getQueueForTesting(); }

    RecordingPageView view;
    std::optional<AccountEvents> events;
};
} // namespace

TEST_F (AccountEventsTest, RegistersEveryAccountEventInOrder)
{
    EXPECT_EQ (view.getListenerNames(),
               juce::StringArray ({ "signIn", "cancelSignIn", "openVerificationUrl", "signOut", "requestBilling", "requestTokenBalance",
                                    "subscribe", "checkCoupon", "confirmSubscriptionChange", "buyTokens", "openPaymentPage", "openBillingPortal",
                                    "cancelSubscription", "cancelIncompleteSubscription", "setLanguage" }));
}

TEST_F (AccountEventsTest, PayloadsBecomeQueuedJobsByTheirRules)
{
    struct Case
    {
        const char* event;
        const char* json;
        std::optional<AuthService::PendingJob> queued;
    };

    // An empty queue is expected when a required text is missing, empty or not a string. Price ids
    // pass unchanged, as " price-1 " does; checkCoupon trims its code, so "  SAVE10 " is queued as
    // "SAVE10" and "   " counts as none, while confirmSubscriptionChange passes " C " as it came.
    const std::vector<Case> cases {
        { "subscribe", R"({})", std::nullopt },
        { "subscribe", R"({"priceId":""})", std::nullopt },
        { "subscribe", R"({"priceId":" price-1 "})", AuthService::PendingJob { Job::subscribe, " price-1 ", "" } },
        { "checkCoupon", R"({"code":"   ","priceId":"p"})", std::nullopt },
        { "checkCoupon", R"({"code":"SAVE"})", std::nullopt },
        { "checkCoupon", R"({"code":"  SAVE10 ","priceId":"p"})", AuthService::PendingJob { Job::checkCoupon, "p", "SAVE10" } },
        { "confirmSubscriptionChange", R"({"priceId":"p"})", AuthService::PendingJob { Job::changeSubscription, "p", "" } },
        { "confirmSubscriptionChange", R"({"priceId":"p","couponCode":" C "})", AuthService::PendingJob { Job::changeSubscription, "p", " C " } },
        { "buyTokens", R"({})", std::nullopt },
        { "buyTokens", R"({"priceId":"pack-1"})", AuthService::PendingJob { Job::buyTokens, "pack-1", "" } },
        { "openBillingPortal", "null", AuthService::PendingJob { Job::openBillingPortal, "", "" } },
        { "cancelSubscription", "null", AuthService::PendingJob { Job::cancelSubscription, "", "" } },
        { "cancelIncompleteSubscription", "null", AuthService::PendingJob { Job::cancelPendingPayment, "", "" } },
        { "requestBilling", "null", AuthService::PendingJob { Job::refreshBilling, "", "" } },
        { "requestTokenBalance", "null", AuthService::PendingJob { Job::refreshBalance, "", "" } },
        { "setLanguage", R"({"languageId":"ko"})", AuthService::PendingJob { Job::saveLanguage, "ko", "" } },
        { "setLanguage", R"({"languageId":{"a":1}})", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.event) + " " + c.json);
        // Removes what the previous case or the set-up queued, so the count below belongs to this
        // case alone.
        events->getService().dropQueuedJobs();

        // A failed dispatch would also leave the queue empty and make the nullopt cases pass for
        // the wrong reason.
        ASSERT_TRUE (view.dispatch (c.event, payload (c.json)));
        const auto jobs = queue();

        if (! c.queued.has_value())
        {
            EXPECT_TRUE (jobs.empty());
            continue;
        }

        ASSERT_EQ (jobs.size(), 1u);
        EXPECT_EQ (jobs[0].job, c.queued->job);
        EXPECT_EQ (jobs[0].firstArgument, c.queued->firstArgument);
        EXPECT_EQ (jobs[0].secondArgument, c.queued->secondArgument);
    }
}

TEST_F (AccountEventsTest, SendAuthStateSendsTheCurrentStateOnlyWhileVisible)
{
    events->sendAuthState();
    const auto sent = view.sentNamed ("auth");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (juce::JSON::toString (sent[0], true), juce::JSON::toString (account::makeAuthPayload (events->getService().getState()), true));
    EXPECT_EQ (sent[0]["status"].toString(), "signedIn");

    view.visible = false;
    // The count stays at the one event sent above, so the hidden view got nothing.
    events->sendAuthState();
    EXPECT_EQ (view.sentNamed ("auth").size(), 1u);
}

TEST_F (AccountEventsTest, SignOutEndsTheSessionAndOnlyThenTheWebSession)
{
    const LogCapture log;

    view.dispatch ("signOut", {});
    // The state changes at once, before the paused worker has removed anything.
    EXPECT_EQ (events->getService().getState().status, AuthState::signedOut);

    // The keychain items go on the service's worker (paused here so far).
    events->getService().pauseWorkerForTesting (false);
    EXPECT_TRUE (waitUntil ([this] { return memory.snapshot().empty(); }));
    EXPECT_TRUE (log.contains ("ending the web session too: opening " + juce::String (server.origin())
                               + "/prod/api/v1/users/auth/signout?applicationId="));

    // With the session gone, a second sign-out has nothing to end and must say so in the log.
    view.dispatch ("signOut", {});
    EXPECT_TRUE (log.contains ("no session to end on the server"));
}

TEST_F (AccountEventsTest, OpenVerificationUrlOpensNothingWithoutACode)
{
    view.dispatch ("openVerificationUrl", {});
    // Runs the message loop for 50 ms so that an opening posted to it would have happened before
    // the check.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (openedAddresses().isEmpty());
}
