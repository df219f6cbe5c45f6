/*
 * Reads the account's profile, token balance and price list over HTTP and publishes the results
 * into the shared AuthState. Both refresh jobs take a job context, make their requests first, then
 * hand an edit to finishBilling, which applies it through commit only while the session that
 * started the job is still current. A request that fails leaves its published fields as they were.
 * What goes to storeProfile afterwards is the committed copy, not the raw answer. The payment jobs
 * end through the same finishBilling and finishFailure.
 */
#include "AuthService.h"
#include "AccountJson.h"
#include "AccountText.h"

#include "foundation/Log.h"

namespace quill_ark
{

// A failed request gives a default profile instead of an error, so a caller recognises failure by
// an empty email and username, as readAccount does. Nothing is published here, which lets the
// plan-change loop call it repeatedly just to look.
UserProfile AuthService::fetchUserProfile (const juce::String& sessionToken)
{
    const auto response = api::get ("/users/user", sessionToken);

    if (! account::succeeded (response))
        return {};

    auto profile = account::readUserProfile (response.json);

    if (log::isEnabled (log::info))
    {
        juce::String text ("account ");
        text << (profile.email.isNotEmpty() ? account::maskEmail (profile.email) : profile.username)
             << ", subscription " << (profile.subscriptionStatus.isNotEmpty() ? profile.subscriptionStatus : juce::String ("none"));

        if (profile.incompleteSubscriptionPricingId.isNotEmpty())
            text << ", awaiting payment for " << profile.incompleteSubscriptionPricingId;

        text << ", balance " << juce::String (profile.tokenBalance);
        log::write (log::info, "auth", text);
    }

    return profile;
}

// The two calls are independent and their success is recorded separately, so one failing does not
// discard what the other brought.
AuthService::AccountRead AuthService::readAccount (const juce::String& sessionToken)
{
    AccountRead read;
    read.profile = fetchUserProfile (sessionToken);
    // Judged by content, not status: an answer with neither email nor username counts as none, so
    // applyAccountRead cannot replace the shown profile with a blank one.
    read.profileAnswered = read.profile.email.isNotEmpty() || read.profile.username.isNotEmpty();
    read.balanceResponse = api::get ("/users/token/balance/available", sessionToken);
    read.balanceAnswered = account::succeeded (read.balanceResponse);

    if (read.balanceAnswered)
        read.balance = account::readBalance (read.balanceResponse.json);

    return read;
}

// The balance is applied last because replacing the profile also replaces its tokenBalance. If the
// profile says 40 and the balance call 55, the result is 55; if only the profile answers, it is
// 40; if only the balance answers, just that one field changes.
void AuthService::applyAccountRead (AuthState& s, const AccountRead& read) const
{
    if (read.profileAnswered)
    {
        s.profile = read.profile;

        // A refresh never undoes a language choice whose save is in flight.
        if (pendingLanguage.isNotEmpty())
            s.profile.languageId = pendingLanguage;
    }

    if (read.balance.has_value())
        s.profile.tokenBalance = *read.balance;
}

void AuthService::runRefreshBilling()
{
    const auto context = takeJobContext();

    if (! context.isSignedIn())
    {
        finishBilling (context.serial, {}, {}, {});
        return;
    }

    const auto read = readAccount (context.token);
    const auto prices = api::get ("/users/token/prices?tokenUsages=false", context.token);
    const auto pricesAnswered = account::succeeded (prices);
    const auto priceList = account::unwrapData (prices.json);

    juce::String message, code;

    // An error is shown only when all three reads failed. After a partial success the message
    // stays empty, and finishBilling then clears any earlier one.
    if (! pricesAnswered && ! read.balanceAnswered && ! read.profileAnswered)
    {
        // With prices at status 0, that response is described even if the balance call got a 401.
        // With prices at 500 and the balance at 0, the balance response is described and the code
        // still becomes serverUnreachable.
        const auto& described = prices.statusCode == 0 ? prices : read.balanceResponse;
        message = account::describeHttpFailure (described, failureTitle (Job::refreshBilling));
        code = described.statusCode == 0 ? "serverUnreachable" : "";
    }

    AuthState committed;
    const auto finished = finishBilling (context.serial, [&] (AuthState& s)
    {
        applyAccountRead (s, read);

        // A failed price list keeps the lists last published.
        if (pricesAnswered)
        {
            s.plans = account::readPlans (priceList);
            s.topUps = account::readTopUps (priceList);
        }
    }, message, code, &committed);

    if (finished && (read.profileAnswered || read.balanceAnswered))
        storeProfile (committed.profile, context.serial);
}

// Also the last step of cancelling and changing a plan, which is how their new status gets
// published. When neither call answers, finishBilling still runs so that the busy flags are
// recomputed.
void AuthService::runRefreshTokens()
{
    const auto context = takeJobContext();

    if (! context.isSignedIn())
    {
        finishBilling (context.serial, {}, {}, {});
        return;
    }

    const auto read = readAccount (context.token);
    const auto answered = read.profileAnswered || read.balanceAnswered;

    if (! answered && log::isEnabled (log::warn))
        log::write (log::warn, "auth", "refresh kept the previous balance: neither the profile nor the balance endpoint answered");

    AuthState committed;
    const auto finished = finishBilling (context.serial, [&] (AuthState& s)
    {
        applyAccountRead (s, read);

        // Written with the commit, so the log never lags what was published.
        if (answered && log::isEnabled (log::info))
        {
            juce::String text ("refreshed balance ");
            text << juce::String (s.profile.tokenBalance) << ", subscription "
                 << (s.profile.subscriptionStatus.isNotEmpty() ? s.profile.subscriptionStatus : juce::String ("none"));

            if (! read.profileAnswered)
                text << " (profile call failed)";

            if (! read.balanceAnswered)
                text << " (balance call failed)";

            log::write (log::info, "auth", text);
        }
    }, {}, {}, &committed);

    if (finished && answered)
        storeProfile (committed.profile, context.serial);
}

// Returns true only if the commit went through. Message and code are overwritten each time, so
// passing empty ones removes the previous error. The edit may be empty; committed may be null and
// is left untouched when the result is turned down.
bool AuthService::finishBilling (juce::uint64 serial,
                                 const std::function<void (AuthState&)>& edit,
                                 const juce::String& message,
                                 const juce::String& code,
                                 AuthState* committed)
{
    if (threadShouldExit())
        return false;

    return commit ([&] (AuthState& s)
    {
        // The account was signed out, or another session began, while the
        // job ran: its result belongs to nobody.
        if (s.status != AuthState::signedIn || serial != sessionSerial)
            return false;

        if (edit)
            edit (s);

        s.billingMessage = message;
        s.billingMessageCode = code;
        updateBusyFlagsLocked (s);

        // Copied last and inside the commit, so the caller gets the state with edit, message and
        // flags applied, before another thread can change it.
        if (committed != nullptr)
            *committed = s;

        return true;
    });
}

void AuthService::finishFailure (const JobContext& context, const api::Response& response, const juce::String& title)
{
    finishBilling (context.serial, {}, account::describeHttpFailure (response, title),
                   response.statusCode == 0 ? "serverUnreachable" : "");
}

} // namespace quill_ark
