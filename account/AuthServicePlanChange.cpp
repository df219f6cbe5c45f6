/*
 * Moves a running subscription to another price and checks coupon codes. After sending the change,
 * runChangeSubscription either opens an invoice, when the answer names an address, or polls the
 * profile until it shows the new price and then refreshes the account. runCheckCoupon does not use
 * finishBilling: it commits only the coupon entry, and only if the same code and session are still
 * current. Both run as queued jobs, so their requests and pauses delay the jobs behind them.
 */
#include "AuthService.h"
#include "AccountJson.h"
#include "AccountText.h"

#include "foundation/Log.h"

namespace quill_ark
{

void AuthService::runChangeSubscription()
{
    const auto context = takeJobContext();
    const auto& priceId = context.firstArgument;
    const auto& couponCode = context.secondArgument;

    if (! context.isSignedIn() || priceId.isEmpty())
    {
        finishBilling (context.serial, {}, "No plan selected.", "noPlanSelected");
        return;
    }

    auto* body = new juce::DynamicObject();
    body->setProperty ("priceId", priceId);

    if (couponCode.isNotEmpty())
        body->setProperty ("couponCode", couponCode);

    const auto response = api::putJson ("/users/stripe/subscription", juce::var (body), context.token);

    if (! account::succeeded (response))
        return finishFailure (context, response, failureTitle (Job::changeSubscription));

    const auto status = api::getStringProperty (account::unwrapData (response.json), { "status" });
    const auto address = account::extractRedirectUrl (response.json);

    if (address.isNotEmpty())
    {
        // The server wants the new plan paid first.
        if (log::isEnabled (log::warn))
            log::write (log::warn, "auth", "plan change to " + priceId + " is " + status + "; opening the invoice to pay");

        // Recording the price as incomplete makes runSubscribe reopen this invoice if the same
        // plan is chosen again. The missing-address message can be empty because the address was
        // just checked.
        finishWithPage (context, address, {}, [&] (AuthState& s) { s.profile.incompleteSubscriptionPricingId = priceId; });
        return;
    }

    if (log::isEnabled (log::info))
        log::write (log::info, "auth", "plan changed to " + priceId + " (" + status + ")");

    // The profile lags behind the change for a moment; wait for it to show
    // the new plan, then publish profile and balance.
    const auto times = getTiming();

    // With catchUpReads at 3, the profile is read at most three times, with a pause after each
    // miss, the last included. Running out is not an error: the refresh below publishes whatever
    // the server reports by then.
    for (int read = 1; read <= times.catchUpReads; ++read)
    {
        if (threadShouldExit())
            break;

        const auto profile = fetchUserProfile (context.token);

        // The new price alone is not enough; until the status is active as well, the change counts
        // as not yet visible.
        if (profile.subscriptionStatus == "active" && profile.subscriptionPricingId.isNotEmpty()
            && profile.subscriptionPricingId == priceId)
        {
            if (log::isEnabled (log::info))
                log::write (log::info, "auth", "profile caught up with the plan change after " + juce::String (read) + " read(s)");

            break;
        }

        if (log::isEnabled (log::debug))
            log::write (log::debug, "auth", "profile has not caught up with the plan change yet; waiting");

        if (api::pauseUnlessStopped (times.catchUpPauseMs))
            break;
    }

    runRefreshTokens();
}

void AuthService::runCheckCoupon()
{
    const auto context = takeJobContext();
    const auto& code = context.secondArgument;
    const auto& priceId = context.firstArgument;

    // Starts with just the code filled in. Published like this after a failed request, it replaces
    // the busy entry that was set when the job was queued.
    CouponCheck result;
    result.code = code;

    // Captures result by reference, so it publishes whatever has been filled in by the time it is
    // called. If SAVE10 is being checked when SAVE20 is queued, the coupon entry already names
    // SAVE20 and the first answer is dropped. report runs after that test, so a dropped answer is
    // not logged either.
    const auto publish = [&] (const std::function<void()>& report)
    {
        return commit ([&] (AuthState& s)
        {
            // A newer code queued meanwhile makes this answer void.
            if (s.coupon.code != code || sessionSerial != context.serial)
                return false;

            report();
            s.coupon = result;
            return true;
        });
    };

    if (! context.isSignedIn() || code.isEmpty() || priceId.isEmpty())
    {
        publish ([] {});
        return;
    }

    auto* body = new juce::DynamicObject();
    body->setProperty ("priceId", priceId);
    body->setProperty ("couponCode", code);
    const auto response = api::post ("/users/stripe/coupon", juce::var (body), context.token);

    // A rejected code and an unreachable server both leave valid unset; only the log line below
    // tells them apart.
    if (account::succeeded (response))
    {
        const auto answer = account::unwrapData (response.json);
        result.valid = true;
        result.discountPrice = account::getOptionalNumber (answer, "discountPrice");
        result.amountOff = account::getOptionalNumber (answer, "amount_off");
        result.percentOff = account::getOptionalNumber (answer, "percent_off");
    }

    publish ([&]
    {
        if (log::isEnabled (log::info))
            log::write (log::info, "auth", "coupon " + account::maskCode (code) + (result.valid ? " is valid" : " is not valid") + " ("
                                               + (response.statusCode == 0 ? juce::String ("unreachable") : juce::String (response.statusCode)) + ")");
    });
}

} // namespace quill_ark
