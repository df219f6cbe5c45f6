/*
 * Runs the billing jobs behind the Stripe endpoints: checkout, pending invoices, plan-change
 * offers, the billing portal and cancellations. A handler takes its job context, makes one request
 * with the session token and publishes a failure or a result through finishBilling. Answers that
 * should name a page go through finishWithPage, which launches the address and records it as
 * paymentUrl. runSubscribe sends nothing itself but picks one of three handlers from the profile
 * in its context, and a cancelled subscription is followed by an account refresh.
 */
#include "AuthService.h"
#include "AccountJson.h"
#include "AccountText.h"

#include "foundation/Log.h"

namespace quill_ark
{

namespace
{
    void logLine (log::Level level, const juce::String& message)
    {
        if (log::isEnabled (level))
            log::write (level, "auth", message);
    }

    // The returned var holds a counted reference to the object, so callers have nothing to delete.
    juce::var priceBody (const juce::String& priceId)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("priceId", priceId);
        return juce::var (object);
    }
} // namespace

// Publishes one of three outcomes: missingMessage for an empty address, a fixed message for a
// refused one, or paymentUrl together with the onOpened edit. onOpened therefore runs only once
// the launch was accepted, and inside the commit. The launch comes before finishBilling checks the
// session, so a sign-out in between drops the state change but not the opened page.
void AuthService::finishWithPage (const JobContext& context,
                                  const juce::String& address,
                                  const juce::String& missingMessage,
                                  const std::function<void (AuthState&)>& onOpened)
{
    if (address.isEmpty())
    {
        finishBilling (context.serial, {}, missingMessage, {});
        return;
    }

    // The launcher opens https only; an address it refuses is the user's
    // to know about, not a silent success.
    if (! launchUrl (address))
    {
        finishBilling (context.serial, {}, "The payment page could not be opened: its address is not secure.", {});
        return;
    }

    finishBilling (context.serial, [&] (AuthState& s)
    {
        s.paymentUrl = address;

        if (onOpened)
            onOpened (s);
    }, {}, {});
}

void AuthService::runSubscribe()
{
    const auto context = takeJobContext();
    const auto& priceId = context.firstArgument;
    const auto& profile = context.state.profile;

    // The pending invoice is tested first because an account can be active on one plan and still
    // owe payment for another. Active on A with B unpaid: choosing B reopens its invoice, choosing
    // C asks for a change offer. Without an active plan, C goes to checkout. The empty test keeps
    // a missing selection from matching an empty pending id; the handler chosen instead reports
    // that no plan was selected.
    if (priceId.isNotEmpty() && priceId == profile.incompleteSubscriptionPricingId)
        runPendingPayment();
    else if (profile.subscriptionStatus == "active" && profile.subscriptionPricingId.isNotEmpty())
        runPlanChangeOffer();
    else
        runStripeRedirect ("/users/stripe/payment", "No plan selected.", "noPlanSelected");
}

// Serves both a first subscription and a token top-up, which differ in the path and in what is
// said when nothing was selected. Both post the same body with just the price id.
void AuthService::runStripeRedirect (const juce::String& path, const juce::String& missingMessage, const juce::String& missingCode)
{
    const auto context = takeJobContext();

    if (! context.isSignedIn() || context.firstArgument.isEmpty())
    {
        finishBilling (context.serial, {}, missingMessage, missingCode);
        return;
    }

    const auto response = api::post (path, priceBody (context.firstArgument), context.token);

    if (! account::succeeded (response))
        return finishFailure (context, response, failureTitle (Job::subscribe));

    finishWithPage (context, account::extractRedirectUrl (response.json),
                    "Checkout did not return a URL. Fields: " + api::describeKeys (response.json));
}

// The request carries no price id: the session token alone tells the server which invoice is
// meant, and the id in the context is used only for the log.
void AuthService::runPendingPayment()
{
    const auto context = takeJobContext();

    if (! context.isSignedIn())
    {
        finishBilling (context.serial, {}, "No plan selected.", "noPlanSelected");
        return;
    }

    const auto response = api::get ("/users/stripe/subscription/incomplete/pay", context.token);

    if (! account::succeeded (response))
        return finishFailure (context, response, "Could not open the pending invoice");

    const auto address = account::extractRedirectUrl (response.json);

    if (address.isNotEmpty())
        logLine (log::info, "reopening the invoice for " + context.state.profile.incompleteSubscriptionPricingId);

    finishWithPage (context, address, "The pending invoice did not return a URL. Fields: " + api::describeKeys (response.json));
}

// Only prepares an offer for the user to confirm; the subscription itself changes in
// runChangeSubscription, a separate job. The published subscriptionSwitch lasts until the next
// subscribe or change job is queued, which resets it.
void AuthService::runPlanChangeOffer()
{
    const auto context = takeJobContext();
    const auto& priceId = context.firstArgument;

    if (! context.isSignedIn() || priceId.isEmpty())
    {
        finishBilling (context.serial, {}, "No plan selected.", "noPlanSelected");
        return;
    }

    // Encoding keeps a character such as & in the id from starting another query parameter.
    const auto response = api::get ("/users/stripe/next-billing-date?priceId=" + account::percentEncode (priceId), context.token);

    if (! account::succeeded (response))
        return finishFailure (context, response, "Could not load the plan change");

    const auto body = account::unwrapData (response.json);
    // A property missing from the answer gives a void var here, not an error, which is why the
    // plan name is checked before the offer is published.
    const auto price = body["subscriptionPrice"];

    SubscriptionSwitch offer;
    offer.priceId = priceId;
    offer.planName = api::getStringProperty (price["subscriptionPlan"], { "name" });
    offer.price = account::getNumberProperty (price, { "price" });
    offer.tokenAllowance = account::getNumberProperty (price, { "tokenAllowancePerInterval", "tokenAllowance" });
    offer.nextBillingDate = api::getStringProperty (body, { "nextBillingDate" });
    // An absent field counts as no payment method; the cast is reached only when the field is
    // present.
    offer.hasDefaultPaymentMethod = account::isPresent (body, "hasDefaultPaymentMethod") && static_cast<bool> (body["hasDefaultPaymentMethod"]);

    // The name is the one field an offer must have. Price, allowance and date are published as
    // they were read.
    if (offer.planName.isEmpty())
    {
        finishBilling (context.serial, {}, "The plan change did not name a plan. Fields: " + api::describeKeys (response.json), {});
        return;
    }

    logLine (log::info, "offering " + offer.planName + " (" + priceId + ") for $" + juce::String (offer.price)
                            + ", renewing " + offer.nextBillingDate);

    finishBilling (context.serial, [&] (AuthState& s) { s.subscriptionSwitch = offer; }, {}, {});
}

void AuthService::runOpenBillingPortal()
{
    const auto context = takeJobContext();

    // Only logged, since finishBilling publishes nothing unless a session is signed in.
    if (! context.isSignedIn())
        return logLine (log::warn, "billing portal skipped: not signed in");

    const auto response = api::get ("/users/stripe/billing", context.token);

    if (! account::succeeded (response))
        return finishFailure (context, response, failureTitle (Job::openBillingPortal));

    finishWithPage (context, account::extractRedirectUrl (response.json),
                    "Billing did not return a URL. Fields: " + api::describeKeys (response.json));
}

void AuthService::runCancelSubscription()
{
    const auto context = takeJobContext();

    if (! context.isSignedIn())
        return logLine (log::warn, "cancel subscription skipped: not signed in");

    const auto response = api::del ("/users/stripe/subscription", context.token);

    if (! account::succeeded (response))
        return finishFailure (context, response, failureTitle (Job::cancelSubscription));

    // A page named by the answer is optional; the refresh below publishes
    // the subscription's new status either way.
    const auto address = account::extractRedirectUrl (response.json);

    // A refused address is not reported here, because the cancellation itself has already
    // succeeded.
    if (address.isNotEmpty())
        launchUrl (address);

    // This takes the context again and ends in finishBilling, so the job needs no publish of its
    // own: message, busy flags and profile are settled there.
    runRefreshTokens();
}

void AuthService::runCancelPendingPayment()
{
    const auto context = takeJobContext();

    if (! context.isSignedIn())
        return logLine (log::warn, "cancel pending payment skipped: not signed in");

    const auto response = api::del ("/users/stripe/subscription/incomplete", context.token);

    if (! account::succeeded (response))
        return finishFailure (context, response, failureTitle (Job::cancelPendingPayment));

    logLine (log::info, "pending payment for " + context.state.profile.incompleteSubscriptionPricingId + " cancelled");
    // Clears the one affected field without reading the profile again. From then on runSubscribe
    // no longer takes the pending-invoice path for that plan.
    finishBilling (context.serial, [] (AuthState& s) { s.profile.incompleteSubscriptionPricingId.clear(); }, {}, {});
}

} // namespace quill_ark
