#include "AuthService.h"

#include "foundation/ApiSettings.h"
#include "foundation/BrowserOpener.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

namespace quill_ark
{

namespace
{
    constexpr const char* tag = "auth";

    void logLine (log::Level level, const juce::String& message)
    {
        if (log::isEnabled (level))
            log::write (level, tag, message);
    }

    juce::String statusWord (AuthState::Status status)
    {
        switch (status)
        {
            case AuthState::signedOut: return "signed out";
            case AuthState::pairing:   return "pairing";
            case AuthState::signedIn:  return "signed in";
            case AuthState::failed:    return "failed";
        }

        return "?";
    }

    bool isBillingJob (AuthService::Job job)
    {
        using Job = AuthService::Job;
        return job == Job::refreshBilling || job == Job::subscribe || job == Job::changeSubscription
            || job == Job::buyTokens || job == Job::openBillingPortal || job == Job::cancelSubscription
            || job == Job::cancelPendingPayment;
    }

    bool readsBalance (AuthService::Job job)
    {
        return job == AuthService::Job::refreshBilling || job == AuthService::Job::refreshBalance;
    }

    /** The change the page sees at once when a job is queued. */
    void applyOptimisticChange (AuthState& s, AuthService::Job job, const juce::String& secondArgument)
    {
        using Job = AuthService::Job;

        switch (job)
        {
            case Job::refreshBilling:
                s.billingBusy = true;
                s.tokensBusy = true;
                s.billingMessage.clear();
                s.billingMessageCode.clear();
                break;

            case Job::refreshBalance:
                s.tokensBusy = true;
                break;

            case Job::subscribe:
            case Job::changeSubscription:
                s.subscriptionSwitch = {};
                [[fallthrough]];
            case Job::buyTokens:
            case Job::openBillingPortal:
            case Job::cancelSubscription:
            case Job::cancelPendingPayment:
                s.billingBusy = true;
                s.billingMessage.clear();
                s.billingMessageCode.clear();
                break;

            case Job::checkCoupon:
                s.coupon = {};
                s.coupon.code = secondArgument;
                s.coupon.busy = true;
                break;

            case Job::signIn:
            case Job::saveLanguage:
                break;
        }
    }

    /** The service whose worker is the calling thread, if any. */
    thread_local AuthService* serviceOfThisThread = nullptr;

/** The sender every request with an access token goes through. */
api::Response sendThroughAccountService (const api::ApiRequest& request, const juce::String& callerToken)
{
    // A job body uses the service it runs in: taking a shared pointer here
    // could make this thread the last holder, and the service would then be
    // destroyed on its own thread.
    if (auto* own = serviceOfThisThread)
        return own->sendAuthenticated (request, callerToken);

    const juce::SharedResourcePointer<AuthService> service;
    return service->sendAuthenticated (request, callerToken);
}
} // namespace

AuthService::AuthService()
    : ServiceThread ("Quillark auth")
{
    restoreSession();
    api::setAuthenticatedSender (&sendThroughAccountService);
}

AuthService::~AuthService()
{
    {
        const juce::ScopedLock sl (startLock);
        stopping = true;
    }

    stopService();
}

juce::String AuthService::jobName (Job job)
{
    switch (job)
    {
        case Job::signIn:               return "sign-in";
        case Job::refreshBilling:       return "refresh billing";
        case Job::refreshBalance:       return "refresh balance";
        case Job::subscribe:            return "subscribe";
        case Job::changeSubscription:   return "change subscription";
        case Job::checkCoupon:          return "check coupon";
        case Job::buyTokens:            return "buy tokens";
        case Job::openBillingPortal:    return "open billing portal";
        case Job::cancelSubscription:   return "cancel subscription";
        case Job::cancelPendingPayment: return "cancel pending payment";
        case Job::saveLanguage:         return "save language";
    }

    return "?";
}

AuthState AuthService::getState() const
{
    const juce::ScopedLock sl (stateLock);
    return state;
}

juce::String AuthService::getAccessToken() const
{
    const juce::ScopedLock sl (stateLock);
    return accessToken;
}

bool AuthService::hasSession() const
{
    const juce::ScopedLock sl (stateLock);
    return accessToken.isNotEmpty() || refreshToken.isNotEmpty();
}

bool AuthService::enqueue (Job job, const juce::String& firstArgument, const juce::String& secondArgument)
{
    const auto name = jobName (job);
    std::optional<AuthState> changed;
    auto before = AuthState::signedOut;
    bool appended = false;

    {
        const juce::ScopedLock sl (stateLock);
        before = state.status;

        if (job != Job::signIn)
        {
            if (state.status != AuthState::signedIn)
            {
                logLine (log::debug, name + " skipped: not signed in");
                return false;
            }

            applyOptimisticChange (state, job, secondArgument);
            state.persistent = true;
            changed = state;
        }

        const auto sameKind = [job] (const PendingJob& p) { return p.job == job; };

        if (job == Job::checkCoupon || job == Job::saveLanguage)
        {
            const auto queued = std::find_if (pendingJobs.begin(), pendingJobs.end(), sameKind);

            if (queued != pendingJobs.end())
            {
                queued->firstArgument = firstArgument;
                queued->secondArgument = secondArgument;
                logLine (log::debug, name + " replaced the value already queued");
            }
            else
            {
                appended = true;
            }
        }
        else
        {
            const auto folds = [&] (const PendingJob& p)
            {
                if (job == Job::refreshBalance && p.job == Job::refreshBilling)
                    return true;

                return p.job == job && p.firstArgument == firstArgument;
            };

            if (std::any_of (pendingJobs.begin(), pendingJobs.end(), folds))
                logLine (log::debug, name + " folded into a job already queued");
            else
                appended = true;
        }

        if (appended)
        {
            pendingJobs.push_back ({ job, firstArgument, secondArgument });
            logLine (log::debug, name + " queued (" + juce::String ((int) pendingJobs.size()) + " waiting)");
        }
    }

    if (changed.has_value())
        announce (before, *changed);

    if (appended)
    {
        const juce::ScopedLock sl (startLock);

        if (! stopping)
        {
            startService();
            wakeUp();
        }
    }

    return true;
}

void AuthService::dropQueuedJobs (std::optional<Job> job)
{
    const juce::ScopedLock sl (stateLock);
    dropQueuedJobsLocked (job);
}

void AuthService::dropQueuedJobsLocked (std::optional<Job> job)
{
    const auto before = pendingJobs.size();

    if (job.has_value())
        pendingJobs.erase (std::remove_if (pendingJobs.begin(), pendingJobs.end(),
                                           [&] (const PendingJob& p) { return p.job == *job; }),
                           pendingJobs.end());
    else
        pendingJobs.clear();

    if (pendingJobs.size() != before)
        logLine (log::debug, juce::String ((int) (before - pendingJobs.size())) + " queued job(s) dropped");
}

void AuthService::refreshBilling()
{
    enqueue (Job::refreshBilling);
}

void AuthService::refreshTokens()
{
    enqueue (Job::refreshBalance);
}

void AuthService::cancelSignIn()
{
    const auto acted = commit ([this] (AuthState& s)
    {
        if (s.status != AuthState::pairing && s.status != AuthState::failed)
            return false;

        ++signInEpoch;
        dropQueuedJobsLocked (Job::signIn);
        s = AuthState();
        return true;
    });

    if (acted)
    {
        logLine (log::info, "pairing cancelled by the user");
        wakeUp();
    }
    else
    {
        logLine (log::debug, "cancel ignored: no sign-in to stop");
    }
}

void AuthService::clearSession (const juce::String& message, const juce::String& code)
{
    commit ([&] (AuthState& s)
    {
        ++signInEpoch;
        dropQueuedJobsLocked (std::nullopt);
        accessToken.clear();
        refreshToken.clear();
        accessTokenExpiryMs = 0;
        accessTokenLifetimeMs = 0;
        pendingLanguage.clear();
        confirmedLanguage.clear();
        ++sessionSerial;

        s = AuthState();
        s.message = message;
        s.messageCode = code;
        return true;
    });

    wakeUp();
    removeSessionItems();
}

void AuthService::signOut()
{
    logLine (log::info, "sign out requested");
    const auto hadSession = hasSession();
    clearSession ({}, {});

    if (! hadSession)
        return logLine (log::debug, "no session to end on the server");

    // The service's web session lives in the browser; only its own page
    // can end it.
    auto address = juce::URL (api::getBaseUrl() + "/users/auth/signout");

    for (const auto& field : api::identityFields())
        address = address.withParameter (field.key, field.value);

    const auto text = address.toString (true);
    logLine (log::info, "ending the web session too: opening " + log::redact (text) + " in the browser");
    api::launchInBrowser (text);
}

bool AuthService::launchUrl (const juce::String& url)
{
    if (url.isEmpty())
        return false;

    logLine (log::info, "opening " + log::abbreviate (log::redact (url), 120));
    return api::launchInBrowser (url);
}

bool AuthService::commit (const std::function<bool (AuthState&)>& edit)
{
    auto before = AuthState::signedOut;
    AuthState after;

    {
        const juce::ScopedLock sl (stateLock);
        before = state.status;

        if (! edit (state))
            return false;

        state.persistent = true;
        after = state;
    }

    announce (before, after);
    return true;
}

void AuthService::announce (AuthState::Status before, const AuthState& after)
{
    auto text = statusWord (after.status);

    if (after.message.isNotEmpty())
        text << ": " << after.message;

    if (after.billingMessage.isNotEmpty())
        text << " [billing: " << after.billingMessage << "]";

    if (after.status == AuthState::failed)
        logLine (log::error, text);
    else if (after.status != before || after.message.isNotEmpty() || after.billingMessage.isNotEmpty())
        logLine (log::info, text);
    else
        logLine (log::trace, text);

    sendChangeMessage();
}

void AuthService::updateBusyFlagsLocked (AuthState& s) const
{
    s.billingBusy = std::any_of (pendingJobs.begin(), pendingJobs.end(), [] (const PendingJob& p) { return isBillingJob (p.job); });
    s.tokensBusy = std::any_of (pendingJobs.begin(), pendingJobs.end(), [] (const PendingJob& p) { return readsBalance (p.job); });
}

bool AuthService::accessTokenExpired() const
{
    const juce::ScopedLock sl (stateLock);
    return accessTokenExpiryMs > 0 && juce::Time::currentTimeMillis() >= accessTokenExpiryMs;
}

AuthService::JobContext AuthService::takeJobContext() const
{
    const juce::ScopedLock sl (stateLock);
    return { accessToken, currentJob.firstArgument, currentJob.secondArgument, sessionSerial, state };
}

AuthService::Timing AuthService::getTiming() const
{
    const juce::ScopedLock sl (stateLock);
    return timing;
}

void AuthService::runService()
{
    serviceOfThisThread = this;

    while (! threadShouldExit())
    {
        std::optional<Job> next;

        {
            const juce::ScopedLock sl (stateLock);

            if (! pendingJobs.empty() && ! workerPaused)
            {
                currentJob = pendingJobs.front();
                pendingJobs.pop_front();
                runningSignInEpoch = signInEpoch.load();
                next = currentJob.job;
            }
        }

        if (next.has_value())
            runJob (*next);
        else
            wait (-1);
    }

    serviceOfThisThread = nullptr;
}

void AuthService::runJob (Job job)
{
    switch (job)
    {
        case Job::signIn:               runSignIn(); break;
        case Job::refreshBilling:       runRefreshBilling(); break;
        case Job::refreshBalance:       runRefreshTokens(); break;
        case Job::subscribe:            runSubscribe(); break;
        case Job::changeSubscription:   runChangeSubscription(); break;
        case Job::checkCoupon:          runCheckCoupon(); break;
        case Job::buyTokens:            runStripeRedirect ("/users/stripe/payment/tokens", "No top-up selected.", "noTopUpSelected"); break;
        case Job::openBillingPortal:    runOpenBillingPortal(); break;
        case Job::cancelSubscription:   runCancelSubscription(); break;
        case Job::cancelPendingPayment: runCancelPendingPayment(); break;
        case Job::saveLanguage:         runSaveLanguage(); break;
    }
}

#if QUILLARK_TEST_HOOKS
void AuthService::setTimingForTesting (const Timing& newTiming)
{
    const juce::ScopedLock sl (stateLock);
    timing = newTiming;
}

void AuthService::pauseWorkerForTesting (bool paused)
{
    {
        const juce::ScopedLock sl (stateLock);
        workerPaused = paused;
    }

    wakeUp();
}

std::vector<AuthService::PendingJob> AuthService::getQueueForTesting() const
{
    const juce::ScopedLock sl (stateLock);
    return { pendingJobs.begin(), pendingJobs.end() };
}
#endif

} // namespace quill_ark
