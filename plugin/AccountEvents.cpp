/*
 * Connects the page's account events to the auth service and sends the service's state back as the
 * "auth" event. registerHandlers only stores lambdas that reach the service through this object
 * when an event arrives, so the service must be set before the first event, start() or
 * sendAuthState(), and this object must outlive the view's use of the handlers. Payload values are
 * read through textOf, and events lacking a required one are dropped.
 */
#include "AccountEvents.h"

#include "account/AuthStatePayload.h"

namespace quill_ark
{

namespace
{
    /** A payload value as text; a missing one reads as empty, and so does
        an object or array rather than JUCE's placeholder text. */
    juce::String textOf (const juce::var& payload, const char* key)
    {
        const auto value = payload.getProperty (juce::Identifier (key), {});
        return value.isObject() || value.isArray() ? juce::String() : value.toString();
    }
} // namespace

AccountEvents::AccountEvents (PageView& pageView)
    : view (pageView)
{
}

void AccountEvents::registerHandlers()
{
    using Job = AuthService::Job;

    // Builds a handler for jobs that need a price. The job is captured by value, as the parameter
    // is gone by the time the page sends the event.
    const auto queueWithPrice = [this] (Job job)
    {
        return [this, job] (const juce::var& payload)
        {
            const auto priceId = textOf (payload, "priceId");

            if (priceId.isNotEmpty())
                service->enqueue (job, priceId);
        };
    };

    const auto queue = [this] (Job job)
    {
        return [this, job] (const juce::var&) { service->enqueue (job); };
    };

    view.addListener ("signIn", queue (Job::signIn));
    view.addListener ("cancelSignIn", [this] (const juce::var&) { service->cancelSignIn(); });
    view.addListener ("openVerificationUrl", [this] (const juce::var&)
    {
        // The address comes from the service's own state, not from the payload, so the page cannot
        // choose what gets opened.
        AuthService::launchUrl (service->getState().verificationUrl);
    });
    view.addListener ("signOut", [this] (const juce::var&) { service->signOut(); });
    view.addListener ("requestBilling", [this] (const juce::var&) { service->refreshBilling(); });
    view.addListener ("requestTokenBalance", [this] (const juce::var&) { service->refreshTokens(); });
    view.addListener ("subscribe", queueWithPrice (Job::subscribe));

    view.addListener ("checkCoupon", [this] (const juce::var& payload)
    {
        // Trimmed before the check, so a code of nothing but spaces counts as missing and queues
        // no job.
        const auto code = textOf (payload, "code").trim();
        const auto priceId = textOf (payload, "priceId");

        if (code.isNotEmpty() && priceId.isNotEmpty())
            service->enqueue (Job::checkCoupon, priceId, code);
    });

    view.addListener ("confirmSubscriptionChange", [this] (const juce::var& payload)
    {
        const auto priceId = textOf (payload, "priceId");

        // Only the price is required; without a coupon the job gets an empty code.
        if (priceId.isNotEmpty())
            service->enqueue (Job::changeSubscription, priceId, textOf (payload, "couponCode"));
    });

    view.addListener ("buyTokens", queueWithPrice (Job::buyTokens));
    view.addListener ("openPaymentPage", [this] (const juce::var&)
    {
        AuthService::launchUrl (service->getState().paymentUrl);
    });
    view.addListener ("openBillingPortal", queue (Job::openBillingPortal));
    view.addListener ("cancelSubscription", queue (Job::cancelSubscription));
    view.addListener ("cancelIncompleteSubscription", queue (Job::cancelPendingPayment));
    view.addListener ("setLanguage", [this] (const juce::var& payload) { service->chooseLanguage (textOf (payload, "languageId")); });
}

void AccountEvents::start()
{
    service->loadStoredSession();
    service->refreshBilling();
}

void AccountEvents::sendAuthState()
{
    // The whole state is built afresh on each call, so a push dropped while the view is hidden is
    // made good by the next one that gets through.
    view.emit ("auth", account::makeAuthPayload (service->getState()));
}

} // namespace quill_ark
