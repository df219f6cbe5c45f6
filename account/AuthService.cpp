/*
 * Holds the session's tokens and published state, and runs the account jobs on one worker thread.
 * State changes here go through commit, which edits under stateLock, then logs and broadcasts from
 * a copy once the lock is free. The worker loop takes one piece of work per pass, a pending
 * removal of an ended session's items before any queued job. Two counters invalidate work under
 * way: signInEpoch for a sign-in, sessionSerial for results of a session that has ended. Requests
 * with an access token reach the service through the sender the constructor registers.
 */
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

    // On any other thread this holder keeps the service alive until the request has returned, and
    // creates it if nobody else holds it.
    const juce::SharedResourcePointer<AuthService> service;
    return service->sendAuthenticated (request, callerToken);
}
} // namespace

AuthService::AuthService()
    : ServiceThread ("Quillark auth")
{
    // Until the stored session is loaded nothing is known to be kept.
    state.persistent = false;
    // Registers a function rather than this instance; the function finds the service at each call.
    api::setAuthenticatedSender (&sendThroughAccountService);
}

AuthService::~AuthService()
{
    {
        const juce::ScopedLock sl (startLock);
        // Set under startLock before the thread is stopped, so startWorker, which checks it under
        // the same lock, cannot start the thread again afterwards.
        stopping = true;
    }

    stopService();

    // The worker may have stopped before it got to the removal (or in the
    // middle of it): the ended session must not come back at the next start.
    removeEndedSessionItems();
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

void AuthService::cancelSignIn()
{
    const auto acted = commit ([this] (AuthState& s)
    {
        // Before its first answer a sign-in is not shown yet (still signed
        // out), but the user may already have turned it down.
        const auto signInUnderWay = signInJobRunning
                                 || std::any_of (pendingJobs.begin(), pendingJobs.end(), [] (const PendingJob& p) { return p.job == Job::signIn; });

        if (s.status != AuthState::pairing && s.status != AuthState::failed
            && ! (s.status == AuthState::signedOut && signInUnderWay))
            return false;

        // The epoch reaches a sign-in that is already running. A queued one would take the new
        // epoch when the worker picks it up and carry on, so it has to be dropped from the queue
        // as well.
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
    // Tokens, queue, counters and state change in one locked step, so takeJobContext cannot copy
    // the old token together with the signed-out state.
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
        removalPending = true;
        removalSerial = sessionSerial;

        s = AuthState();
        s.message = message;
        s.messageCode = code;
        return true;
    });

    // Starts nothing once the service is stopping; the destructor then removes the items itself.
    startWorker();
}

void AuthService::signOut()
{
    logLine (log::info, "sign out requested");
    // Asked before clearSession, which empties both tokens and would hide that there was a
    // session.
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

// The edit runs with stateLock held, so it must be quick and must not make keychain calls. One
// that returns false must have left the state untouched, since nothing is undone or announced.
bool AuthService::commit (const std::function<bool (AuthState&)>& edit)
{
    auto before = AuthState::signedOut;
    AuthState after;

    {
        const juce::ScopedLock sl (stateLock);
        before = state.status;

        if (! edit (state))
            return false;

        // Set after the edit, so an edit that replaces the whole state with AuthState() need not
        // carry the flag over.
        state.persistent = keychainAvailable;
        after = state;
    }

    // The lock is free again here and only copies are passed on, so logging and notifying do not
    // hold up readers.
    announce (before, after);
    return true;
}

void AuthService::announce (AuthState::Status before, const AuthState& after)
{
    auto text = statusWord (after.status);

    // Either message may carry a server's own words.
    if (after.message.isNotEmpty())
        text << ": " << log::networkText (after.message);

    if (after.billingMessage.isNotEmpty())
        text << " [billing: " << log::networkText (after.billingMessage) << "]";

    if (after.status == AuthState::failed)
        logLine (log::error, text);
    else if (after.status != before || after.message.isNotEmpty() || after.billingMessage.isNotEmpty())
        logLine (log::info, text);
    else
        logLine (log::trace, text);

    // The notification is asynchronous and several may be merged into one, so listeners should
    // read getState and not count changes.
    sendChangeMessage();
}

bool AuthService::accessTokenExpired() const
{
    const juce::ScopedLock sl (stateLock);
    // An expiry of 0 means none is known, and such a token is not treated as expired.
    return accessTokenExpiryMs > 0 && juce::Time::currentTimeMillis() >= accessTokenExpiryMs;
}

AuthService::JobContext AuthService::takeJobContext() const
{
    const juce::ScopedLock sl (stateLock);
    // Copied under one lock so that token, serial and state belong together; the order follows
    // JobContext's members.
    return { accessToken, currentJob.firstArgument, currentJob.secondArgument, sessionSerial, state };
}

void AuthService::startWorker()
{
    const juce::ScopedLock sl (startLock);

    if (! stopping)
    {
        startService();
        wakeUp();
    }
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
        auto removeItems = false;

        {
            const juce::ScopedLock sl (stateLock);

            // An ended session's items go before any later job runs, so a
            // sign-in that follows writes its items after them.
            if (! workerPaused && removalPending)
            {
                removeItems = true;
                workerBusy = true;
            }
            else if (! workerPaused && ! pendingJobs.empty())
            {
                currentJob = pendingJobs.front();
                pendingJobs.pop_front();
                // Read in the same locked step that takes the job: a cancel comes either before it
                // and drops the job, or after it and leaves this value behind signInEpoch.
                runningSignInEpoch = signInEpoch.load();
                signInJobRunning = currentJob.job == Job::signIn;
                workerBusy = true;
                next = currentJob.job;
            }
        }

        // With nothing to do the wait has no time limit, so whoever adds work or lifts the pause
        // must call wakeUp.
        if (removeItems)
            removeEndedSessionItems();
        else if (next.has_value())
            runJob (*next);
        else
            wait (-1);

        const juce::ScopedLock sl (stateLock);
        signInJobRunning = false;
        workerBusy = false;
    }

    serviceOfThisThread = nullptr;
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

bool AuthService::isIdleForTesting() const
{
    const juce::ScopedLock sl (stateLock);
    // The worker sets workerBusy in the same locked step that takes a job, so no gap between queue
    // and run looks idle; removalPending covers an ended session the worker has not reached yet.
    return pendingJobs.empty() && ! removalPending && ! workerBusy;
}
#endif

} // namespace quill_ark
