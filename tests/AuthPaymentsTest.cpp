/*
 * Takes payment jobs through the account worker and checks what the user would see: the billing
 * message and its code, the pages opened, and the payment address kept on offer. Most cases are
 * table rows that pair a signed-in profile and a job with the server's answers, all run by one
 * shared loop. Timing cases stand on their own, because they depend on which reply arrives first
 * or on how often the profile is read. The server outlives each row's service, so request counts
 * are compared with an earlier value and not with zero.
 */
#include "support/AccountFixture.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
using Job = AuthService::Job;

// The profile decides where a subscribe job goes. Without an active subscription it starts a
// checkout, with an active one it asks for a plan change offer, and when the wanted price is
// already pending it reopens that invoice.
const juce::String noSubscription = R"({"id":"u-1","email":"ada@example.org","username":"ada"})";
const juce::String activeBasic = R"({"id":"u-1","email":"ada@example.org","subscriptionPricingId":"price-basic","subscriptionStatus":"active"})";
const juce::String awaitingPro = R"({"id":"u-1","email":"ada@example.org","subscriptionPricingId":"price-basic","subscriptionStatus":"active","incompleteSubscriptionPricingId":"price-pro"})";
const char* const unreachable = "Could not reach the server. Check your connection.";
const char* const refusedPage = "The payment page could not be opened: its address is not secure.";

// A canned reply for one method and path, registered after the ordinary billing reads.
struct Answer
{
    std::string method, path;
    Reply reply;
};

/** One road of a payment job: who the user is, what the server answers,
    and what the page ends up seeing. */
struct Road
{
    const char* what;
    juce::String profile;
    Job job;
    // Arguments of the job: a price id and, for a plan change, a coupon code. Jobs that need
    // neither leave them empty.
    juce::String first, second;
    std::vector<Answer> answers;
    const char* billingMessage;
    const char* billingMessageCode;
    // The addresses expected to be opened, in order. Empty means that none may be opened, which
    // also requires an empty payment address unless the job is a cancellation.
    juce::StringArray opened;
    // Further checks for one row, run while its service is still alive. Rows may leave it out, so
    // it is tested before the call.
    std::function<void (const AuthState&, const AccountTest&)> check = {};
};

class AuthPayments : public AccountTest
{
protected:
    // Runs each row with a service of its own. The order matters: replies are registered before
    // sign-in, the state is read after the billing work has ended, and the record of opened pages
    // is removed before the next row.
    void runRoads (const std::vector<Road>& roads)
    {
        for (const auto& road : roads)
        {
            SCOPED_TRACE (road.what);
            answerBillingReads();

            for (const auto& answer : road.answers)
                on (answer.method, answer.path, answer.reply);

            makeSignedInService (road.profile);
            // The server keeps counting across rows, so only a rise above this value shows that
            // this row's job has sent something. A row whose job sends no request would fail at
            // the wait below.
            const auto requestsBefore = server.requestCount();
            ASSERT_TRUE (auth().enqueue (road.job, road.first, road.second));
            ASSERT_TRUE (waitUntil ([&] { return server.requestCount() > requestsBefore; }));
            ASSERT_TRUE (waitForBilling());

            const auto state = auth().getState();
            EXPECT_EQ (state.billingMessage, road.billingMessage);
            EXPECT_EQ (state.billingMessageCode, road.billingMessageCode);
            // Waiting for zero pages could end at once and prove nothing, so a row that expects
            // none gives a mistaken opening a moment to show up.
            EXPECT_EQ (road.opened.isEmpty() ? openedAfterAMoment() : waitForOpened (road.opened.size()), road.opened);

            // The page offers a payment page again; a cancellation's page is
            // no payment to come back to.
            if (road.job != Job::cancelSubscription)
            {
                // The billing portal's page is held to this too. An address that was missing or
                // refused must leave nothing on offer.
                EXPECT_EQ (state.paymentUrl, road.opened.isEmpty() ? juce::String() : road.opened[0]);
            }

            if (road.check)
                road.check (state, *this);

            service.reset();
            // The record is a file and outlives the service; left in place, it would show this
            // row's page to the next row.
            openedRecord().deleteFile();
        }
    }

    // Runs the message loop for 50 ms so that an opening posted to the message thread can happen
    // and be recorded before the record is read.
    juce::StringArray openedAfterAMoment() const
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return openedAddresses();
    }
};

} // namespace

TEST_F (AuthPayments, CheckoutRoads)
{
    const std::string checkout = "/users/stripe/payment";

    // The page address is accepted under "data" or at the top level. When it is missing, the
    // message lists the names of the top-level fields that did come: an answer with "id" and
    // "status" gives "Fields: id, status". A refusal shows the server's words if it sent them,
    // else a fixed text. An http address is reported and not opened. The status is compared with
    // its case, so "Active" does not count as active and the job goes to checkout.
    runRoads ({
        { "address under data", noSubscription, Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::json (201, R"({"data":{"url":"https://checkout.example.test/s1"}})") } }, "", "",
          { "https://checkout.example.test/s1" },
          [] (const AuthState&, const AccountTest& t) { EXPECT_EQ (t.lastBody ("POST", "/users/stripe/payment"), AccountTest::normalJson (R"({"priceId":"price-pro"})")); } },
        { "address at the top level beside a data object without one", noSubscription, Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::json (200, R"({"data":{},"url":"https://checkout.example.test/s2"})") } }, "", "",
          { "https://checkout.example.test/s2" } },
        { "no address", noSubscription, Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::json (200, R"({"data":{}})") } }, "Checkout did not return a URL. Fields: data", "", {} },
        { "no answer", noSubscription, Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::json (200, "{}").droppingAfter (0) } }, unreachable, "serverUnreachable", {} },
        { "refused with a message", noSubscription, Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::json (500, R"({"message":"Payments are paused"})") } }, "Payments are paused", "", {} },
        { "refused with an empty body", noSubscription, Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::text (500, "") } }, "Could not start checkout.", "", {} },
        { "an address that is not https is reported, not opened", noSubscription, Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::json (200, R"({"url":"http://checkout.example.test/s3"})") } }, refusedPage, "", {} },
        { "status Active with a capital is no active subscription", R"({"id":"u-1","email":"a@b.c","subscriptionPricingId":"p","subscriptionStatus":"Active"})",
          Job::subscribe, "price-pro", {},
          { { "POST", checkout, Reply::json (200, R"({"url":"https://checkout.example.test/s4"})") } }, "", "",
          { "https://checkout.example.test/s4" } },
        { "a top-up", noSubscription, Job::buyTokens, "pack-1", {},
          { { "POST", "/users/stripe/payment/tokens", Reply::json (200, R"({"url":"https://checkout.example.test/t1"})") } }, "", "",
          { "https://checkout.example.test/t1" },
          [] (const AuthState&, const AccountTest& t) { EXPECT_EQ (t.lastBody ("POST", "/users/stripe/payment/tokens"), AccountTest::normalJson (R"({"priceId":"pack-1"})")); } },
        { "a top-up without an address", noSubscription, Job::buyTokens, "pack-1", {},
          { { "POST", "/users/stripe/payment/tokens", Reply::json (200, R"({"id":"x","status":"open"})") } },
          "Checkout did not return a URL. Fields: id, status", "", {} },
    });
}

TEST_F (AuthPayments, PendingInvoiceAndPlanChangeOfferRoads)
{
    // The first profile has price-basic active and price-pro pending. Asking for price-pro must
    // reach the pending invoice, so the pending price is looked at before the active plan. With
    // nothing pending, an active plan leads to an offer in the state, and no page is opened.
    runRoads ({
        { "the pending price reopens its invoice even with an active plan", awaitingPro, Job::subscribe, "price-pro", {},
          { { "GET", "/users/stripe/subscription/incomplete/pay", Reply::json (200, R"({"data":{"url":"https://invoice.example.test/i1"}})") } },
          "", "", { "https://invoice.example.test/i1" } },
        { "an invoice answer without an address", awaitingPro, Job::subscribe, "price-pro", {},
          { { "GET", "/users/stripe/subscription/incomplete/pay", Reply::json (200, R"({"ok":true})") } },
          "The pending invoice did not return a URL. Fields: ok", "", {} },
        { "an active plan gets an offer", activeBasic, Job::subscribe, "price (pro)/2", {},
          { { "GET", "/users/stripe/next-billing-date",
              Reply::json (200, R"({"data":{"subscriptionPrice":{"price":19,"tokenAllowance":500,"subscriptionPlan":{"name":"Pro"}}}})") } },
          "", "", {},
          [] (const AuthState& s, const AccountTest& t)
          {
              // The reply holds no price id, so this is the one the job was given.
              EXPECT_EQ (s.subscriptionSwitch.priceId, "price (pro)/2");
              EXPECT_EQ (s.subscriptionSwitch.planName, "Pro");
              EXPECT_EQ (s.subscriptionSwitch.price, 19.0);
              EXPECT_EQ (s.subscriptionSwitch.tokenAllowance, 500.0);
              // The reply leaves out the date and the payment method; a missing field becomes
              // empty or false and does not spoil the offer.
              EXPECT_TRUE (s.subscriptionSwitch.nextBillingDate.isEmpty());
              EXPECT_FALSE (s.subscriptionSwitch.hasDefaultPaymentMethod);

              const auto request = t.lastRequest ("GET", "/users/stripe/next-billing-date");
              // The request is dereferenced next, so a missing one has to end the check here.
              ASSERT_TRUE (request.has_value());
              // The price id is escaped as a query value: the space becomes %20, the brackets %28
              // and %29, and the slash %2F.
              EXPECT_EQ (request->target, "/prod/api/v1/users/stripe/next-billing-date?priceId=price%20%28pro%29%2F2");
          } },
        { "an offer without a plan name", activeBasic, Job::subscribe, "price-pro", {},
          { { "GET", "/users/stripe/next-billing-date", Reply::json (200, R"({"subscriptionPrice":{"price":19},"nextBillingDate":"2030-01-01"})") } },
          "The plan change did not name a plan. Fields: subscriptionPrice, nextBillingDate", "", {},
          [] (const AuthState& s, const AccountTest&) { EXPECT_TRUE (s.subscriptionSwitch.priceId.isEmpty()); } },
        { "an offer refused", activeBasic, Job::subscribe, "price-pro", {},
          { { "GET", "/users/stripe/next-billing-date", Reply::json (404, "{}") } }, "Could not load the plan change.", "", {} },
    });
}

TEST_F (AuthPayments, PlanChangeRoads)
{
    const std::string put = "/users/stripe/subscription";

    // An "incomplete" status with an address means the change waits for a payment: the page is
    // opened and the new price is noted as pending. The coupon code is in the body only when one
    // was given, so the first row sends the price alone and the second sends "SAVE10" as well. The
    // refusal's words come from "error" here, where the checkout rows use "message".
    runRoads ({
        { "a payment needed first opens the invoice and records it as pending", activeBasic, Job::changeSubscription, "price-pro", "",
          { { "PUT", put, Reply::json (200, R"({"status":"incomplete","url":"https://invoice.example.test/p1"})") } }, "", "",
          { "https://invoice.example.test/p1" },
          [] (const AuthState& s, const AccountTest& t)
          {
              EXPECT_EQ (s.profile.incompleteSubscriptionPricingId, "price-pro");
              EXPECT_EQ (t.lastBody ("PUT", "/users/stripe/subscription"), AccountTest::normalJson (R"({"priceId":"price-pro"})"));
          } },
        { "a refusal with its own words", activeBasic, Job::changeSubscription, "price-pro", "SAVE10",
          { { "PUT", put, Reply::json (409, R"({"error":"Already on that plan"})") } }, "Already on that plan", "", {},
          [] (const AuthState&, const AccountTest& t)
          { EXPECT_EQ (t.lastBody ("PUT", "/users/stripe/subscription"), AccountTest::normalJson (R"({"priceId":"price-pro","couponCode":"SAVE10"})")); } },
        { "no answer", activeBasic, Job::changeSubscription, "price-pro", "",
          { { "PUT", put, Reply::json (200, "{}").droppingAfter (0) } }, unreachable, "serverUnreachable", {} },
    });
}

TEST_F (AuthPayments, APlanChangeWaitsForTheProfileToCatchUpThenRefreshes)
{
    const LogCapture log;
    on ("PUT", "/users/stripe/subscription", Reply::json (200, R"({"status":"active"})"));
    // Still names the old price although the change was accepted, so the worker has to read the
    // profile again.
    const auto lagging = Reply::json (200, R"({"email":"ada@example.org","userSubscription":{"pricingId":"price-basic","status":"active"}})");
    const auto caughtUp = Reply::json (200, R"({"email":"ada@example.org","tokenBalance":77,"userSubscription":{"pricingId":"price-pro","status":"active"}})");
    // Reads one and two still show price-basic, the third shows price-pro and ends the wait, and a
    // fourth belongs to the refresh that follows.
    onSequence ("GET", "/users/user", { lagging, lagging, caughtUp });
    // The balance endpoint fails on purpose: the 77 checked below can then only come from the
    // profile.
    on ("GET", "/users/token/balance/available", Reply::json (500, "{}"));
    makeSignedInService (activeBasic);

    auth().enqueue (Job::changeSubscription, "price-pro");
    // Three reads to catch up and one to refresh. Stopping at three would look at the state before
    // the refresh had run.
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", "/users/user") == 4; }));
    ASSERT_TRUE (waitForBilling());

    EXPECT_TRUE (log.contains ("profile caught up with the plan change after 3 read(s)"));
    const auto state = auth().getState();
    EXPECT_EQ (state.profile.subscriptionPricingId, "price-pro");
    EXPECT_EQ (state.profile.tokenBalance, 77.0);
    EXPECT_TRUE (state.billingMessage.isEmpty());
}

TEST_F (AuthPayments, PortalAndCancellationRoads)
{
    // The token balance shows whether a cancellation was followed by a refresh. The signed-in
    // profile has none, so it reads 0, and the canned billing reads make it 15. An empty 204
    // counts as success and gives 15, as does an answer that names a page; with no answer there is
    // no refresh and it stays 0. A pending price is forgotten only when the server agrees: the 404
    // in the last row leaves price-pro in place.
    runRoads ({
        { "the portal opens", activeBasic, Job::openBillingPortal, {}, {},
          { { "GET", "/users/stripe/billing", Reply::json (200, R"({"url":"https://portal.example.test/b1"})") } }, "", "",
          { "https://portal.example.test/b1" } },
        { "a portal answer without an address", activeBasic, Job::openBillingPortal, {}, {},
          { { "GET", "/users/stripe/billing", Reply::json (200, R"({"session":"s"})") } }, "Billing did not return a URL. Fields: session", "", {} },
        { "a portal refusal", activeBasic, Job::openBillingPortal, {}, {},
          { { "GET", "/users/stripe/billing", Reply::json (503, "{}") } }, "Could not open billing.", "", {} },
        { "a cancellation answered with nothing refreshes the account", activeBasic, Job::cancelSubscription, {}, {},
          { { "DELETE", "/users/stripe/subscription", Reply::text (204, "") } }, "", "", {},
          [] (const AuthState& s, const AccountTest&) { EXPECT_EQ (s.profile.tokenBalance, 15.0); } },
        { "a cancellation naming a page opens it, then refreshes", activeBasic, Job::cancelSubscription, {}, {},
          { { "DELETE", "/users/stripe/subscription", Reply::json (200, R"({"data":{"url":"https://portal.example.test/c1"}})") } }, "", "",
          { "https://portal.example.test/c1" },
          [] (const AuthState& s, const AccountTest&) { EXPECT_EQ (s.profile.tokenBalance, 15.0); } },
        { "a cancellation without an answer", activeBasic, Job::cancelSubscription, {}, {},
          { { "DELETE", "/users/stripe/subscription", Reply::json (200, "{}").droppingAfter (0) } }, unreachable, "serverUnreachable", {},
          [] (const AuthState& s, const AccountTest&) { EXPECT_EQ (s.profile.tokenBalance, 0.0); } },
        { "the pending payment is cancelled and forgotten", awaitingPro, Job::cancelPendingPayment, {}, {},
          { { "DELETE", "/users/stripe/subscription/incomplete", Reply::json (200, "{}") } }, "", "", {},
          [] (const AuthState& s, const AccountTest&) { EXPECT_TRUE (s.profile.incompleteSubscriptionPricingId.isEmpty()); } },
        { "a refused pending cancellation keeps the pending price", awaitingPro, Job::cancelPendingPayment, {}, {},
          { { "DELETE", "/users/stripe/subscription/incomplete", Reply::text (404, "") } }, "Could not cancel the pending payment.", "", {},
          [] (const AuthState& s, const AccountTest&) { EXPECT_EQ (s.profile.incompleteSubscriptionPricingId, "price-pro"); } },
    });
}

TEST_F (AuthPayments, CouponRoads)
{
    struct Case
    {
        const char* what;
        Reply reply;
        bool valid;
        // Optional, so that a discount the server did not name differs from a discount of zero.
        std::optional<double> discountPrice, amountOff, percentOff;
        // The end of the log line, after the masked code: the verdict and the HTTP status, or
        // "unreachable" when no reply came.
        const char* logEnd;
    };

    // A coupon is valid when the server accepts it, whichever discount field is present. A null
    // amount is treated as absent, and the text "5" is read as the number 5.
    const std::vector<Case> cases {
        { "percent only", Reply::json (200, R"({"data":{"percent_off":20}})"), true, {}, {}, 20.0, "is valid (200)" },
        { "amount null", Reply::json (200, R"({"amount_off":null,"discountPrice":15})"), true, 15.0, {}, {}, "is valid (200)" },
        { "amount as text", Reply::json (200, R"({"amount_off":"5"})"), true, {}, 5.0, {}, "is valid (200)" },
        { "refused", Reply::json (404, "{}"), false, {}, {}, {}, "is not valid (404)" },
        { "no answer", Reply::json (200, "{}").droppingAfter (0), false, {}, {}, {}, "is not valid (unreachable)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        on ("POST", "/users/stripe/coupon", c.reply);
        makeSignedInService (activeBasic);
        const LogCapture log;

        auth().enqueue (Job::checkCoupon, "price-pro", "SECRET-CODE-42");
        // Coupon checks have a busy flag of their own. The wait relies on it being raised by the
        // time enqueue returns; otherwise it could end before the check has begun.
        ASSERT_TRUE (waitUntil ([this] { return ! auth().getState().coupon.busy; }));

        const auto state = auth().getState();
        EXPECT_EQ (state.coupon.code, "SECRET-CODE-42");
        EXPECT_EQ (state.coupon.valid, c.valid);
        EXPECT_EQ (state.coupon.discountPrice, c.discountPrice);
        EXPECT_EQ (state.coupon.amountOff, c.amountOff);
        EXPECT_EQ (state.coupon.percentOff, c.percentOff);
        // A coupon that is refused or unanswered shows in the coupon's own state and must not
        // raise a billing message.
        EXPECT_TRUE (state.billingMessage.isEmpty());
        EXPECT_TRUE (log.contains (juce::String ("coupon *** ") + c.logEnd));
        // The code itself must stay out of the log, where three asterisks stand for it.
        EXPECT_FALSE (log.contains ("SECRET-CODE-42"));
        EXPECT_EQ (this->lastBody ("POST", "/users/stripe/coupon"), AccountTest::normalJson (R"({"priceId":"price-pro","couponCode":"SECRET-CODE-42"})"));
        service.reset();
    }
}

TEST_F (AuthPayments, AnAnswerForACodeReplacedMeanwhileIsDropped)
{
    onSequence ("POST", "/users/stripe/coupon", { Reply::json (200, R"({"percent_off":50})").withDelay (300), Reply::json (404, "{}") });
    makeSignedInService (activeBasic);

    auth().enqueue (Job::checkCoupon, "price-pro", "FIRST");
    // The first check must have reached the server before the second is queued, so that its
    // answer, held back for 300 ms, arrives for a code that is no longer the current one.
    ASSERT_TRUE (server.waitForRequests (1, 2000));
    auth().enqueue (Job::checkCoupon, "price-pro", "SECOND");
    // Both conditions are needed: the count shows that the second check was sent, the flag that
    // its answer has been handled.
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("POST", "/users/stripe/coupon") == 2 && ! auth().getState().coupon.busy; }));

    const auto state = auth().getState();
    EXPECT_EQ (state.coupon.code, "SECOND");
    EXPECT_FALSE (state.coupon.valid);
    // A 50 here would be the discount of "FIRST" shown beside "SECOND".
    EXPECT_FALSE (state.coupon.percentOff.has_value());
}

TEST_F (AuthPayments, TheLastPaymentPageIsForgottenWhenTheNextPaymentStartsAndAtSignOut)
{
    answerBillingReads();
    // The first purchase gets a page, the second an answer without an address.
    onSequence ("POST", "/users/stripe/payment/tokens",
                { Reply::json (200, R"({"url":"https://checkout.example.test/t1"})"), Reply::json (200, R"({"id":"x"})") });
    makeSignedInService (noSubscription);
    ASSERT_TRUE (waitForBilling());

    ASSERT_TRUE (auth().enqueue (Job::buyTokens, "pack-1", {}));
    ASSERT_TRUE (waitUntil ([&] { return auth().getState().paymentUrl.isNotEmpty(); }));
    EXPECT_EQ (auth().getState().paymentUrl, "https://checkout.example.test/t1");

    // A second purchase whose answer names no page must not leave the first
    // page on offer as if it were the second's.
    ASSERT_TRUE (auth().enqueue (Job::buyTokens, "pack-1", {}));
    // Read straight after enqueue, with no wait: the old address has to be gone by the time
    // enqueue returns, not only once the answer is in.
    EXPECT_TRUE (auth().getState().paymentUrl.isEmpty());
    ASSERT_TRUE (waitForBilling());
    EXPECT_EQ (auth().getState().billingMessage, "Checkout did not return a URL. Fields: id");
    // Still empty after the answer, so the failed purchase has not brought the first page back.
    EXPECT_TRUE (auth().getState().paymentUrl.isEmpty());

    // A third purchase puts an address back on offer, so that signing out has something to clear.
    onSequence ("POST", "/users/stripe/payment/tokens", { Reply::json (200, R"({"url":"https://checkout.example.test/t2"})") });
    ASSERT_TRUE (auth().enqueue (Job::buyTokens, "pack-1", {}));
    ASSERT_TRUE (waitUntil ([&] { return auth().getState().paymentUrl.isNotEmpty(); }));
    auth().signOut();
    // Signing out is awaited, not assumed to be done on return. Once the signed-out status is
    // published, the address must already be gone.
    ASSERT_TRUE (waitUntil ([&] { return auth().getState().status == AuthState::signedOut; }));
    EXPECT_TRUE (auth().getState().paymentUrl.isEmpty());
}
