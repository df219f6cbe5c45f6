/*
 * Queues account jobs for the worker thread and keeps the visible state in step with the queue.
 * enqueue applies the change the user should see at once, merges the request with a waiting one or
 * appends it, then announces the state and starts the worker after releasing the lock. runJob
 * later maps a job to its handler. pendingJobs and the state are shared between threads under
 * stateLock, and the busy flags are derived from the jobs still waiting. When no thread can run
 * them, answerWaitingAsFailed settles them all.
 */
#include "AuthService.h"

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

    // Must list the same jobs for which applyOptimisticChange sets billingBusy. One missing here
    // would lose its flag at the next updateBusyFlagsLocked while still waiting.
    bool isBillingJob (AuthService::Job job)
    {
        using Job = AuthService::Job;
        return job == Job::refreshBilling || job == Job::subscribe || job == Job::changeSubscription
            || job == Job::buyTokens || job == Job::openBillingPortal || job == Job::cancelSubscription
            || job == Job::cancelPendingPayment;
    }

    // The counterpart for tokensBusy. refreshBilling is in both lists because it reads the balance
    // as well as the prices, so it holds both flags.
    bool readsBalance (AuthService::Job job)
    {
        return job == AuthService::Job::refreshBilling || job == AuthService::Job::refreshBalance;
    }

    /** The change the page sees at once when a job is queued. */
    void applyOptimisticChange (AuthState& s, AuthService::Job job, const juce::String& secondArgument)
    {
        using Job = AuthService::Job;

        // Without a default label, a compiler with switch warnings on can point out a job added
        // later but not handled here.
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
                // An offer is dropped once it is accepted or another plan is chosen; the shared
                // reset below then clears the last message and payment address too.
                s.subscriptionSwitch = {};
                [[fallthrough]];
            case Job::buyTokens:
            case Job::openBillingPortal:
            case Job::cancelSubscription:
            case Job::cancelPendingPayment:
                s.billingBusy = true;
                s.billingMessage.clear();
                s.billingMessageCode.clear();
                s.paymentUrl.clear();
                break;

            case Job::checkCoupon:
                s.coupon = {};
                // runCheckCoupon compares its own code with this one to tell whether its answer is
                // still wanted.
                s.coupon.code = secondArgument;
                s.coupon.busy = true;
                break;

            // Nothing to show: enqueue skips this function for a sign-in, and chooseLanguage has
            // published the language before queuing its save.
            case Job::signIn:
            case Job::saveLanguage:
                break;
        }
    }

} // namespace

// False means only that nobody is signed in. A request that was folded or that replaced a queued
// value returns true, because the waiting job will serve it. A sign-in skips both the signed-in
// test and the optimistic change.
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
            state.persistent = keychainAvailable;
            // Copied under the lock, so announce can work from a consistent snapshot after the
            // lock is released.
            changed = state;
        }

        const auto sameKind = [job] (const PendingJob& p) { return p.job == job; };

        // For these two only the latest value matters. A waiting check for code A becomes a check
        // for code B and keeps its place in the queue.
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
            // A balance refresh is covered by a waiting billing refresh, which reads the balance
            // too. The reverse does not fold, because the balance refresh fetches no prices.
            // Otherwise the first argument decides: buying the same top-up twice while the first
            // waits runs once, two different top-ups run separately.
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

    // A merged request needs no start of its own, since startWorker was called when the job it
    // joined was appended.
    if (appended)
        startWorker();

    return true;
}

void AuthService::dropQueuedJobs (std::optional<Job> job)
{
    const juce::ScopedLock sl (stateLock);
    dropQueuedJobsLocked (job);
}

// The caller must hold stateLock. Without a job kind the whole queue is emptied. The busy flags
// are not touched here; updateBusyFlagsLocked is a separate step.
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

// Computed from the queue instead of being switched off, so one job ending does not hide another.
// With subscribe and refreshBalance waiting both flags are true; once only refreshBalance is left,
// billingBusy turns false. Needs the state lock, as it walks pendingJobs.
void AuthService::updateBusyFlagsLocked (AuthState& s) const
{
    s.billingBusy = std::any_of (pendingJobs.begin(), pendingJobs.end(), [] (const PendingJob& p) { return isBillingJob (p.job); });
    s.tokensBusy = std::any_of (pendingJobs.begin(), pendingJobs.end(), [] (const PendingJob& p) { return readsBalance (p.job); });
}

// Gives each waiting job an ending in a single commit, so the page is not left busy for work that
// will never run. The collected names feed the log and also decide whether anything is published:
// with an empty queue the commit returns false.
void AuthService::answerWaitingAsFailed()
{
    juce::StringArray refused;

    commit ([&] (AuthState& s)
    {
        for (const auto& pending : pendingJobs)
        {
            refused.add (jobName (pending.job));

            switch (pending.job)
            {
                case Job::signIn:
                    // Asked for while signed in, a sign-in does nothing.
                    if (s.status != AuthState::signedIn)
                    {
                        // The whole state is replaced, so nothing from an earlier attempt remains
                        // beside the failure message.
                        s = AuthState();
                        s.status = AuthState::failed;
                        s.message = signInNotStarted;
                    }
                    break;

                case Job::refreshBalance:
                    break; // the balance shown stays, as when neither read answers

                case Job::checkCoupon:
                    // A fresh entry with the same code ends the busy display without reporting a
                    // result.
                    if (s.coupon.code == pending.secondArgument)
                    {
                        s.coupon = {};
                        s.coupon.code = pending.secondArgument;
                    }
                    break;

                case Job::saveLanguage:
                    // Only shown so far: without a worker no job has ever
                    // stored a profile, so the keychain still holds the
                    // language put back.
                    undoLanguageChoiceLocked (s, pending.firstArgument);
                    break;

                case Job::refreshBilling:
                case Job::subscribe:
                case Job::changeSubscription:
                case Job::buyTokens:
                case Job::openBillingPortal:
                case Job::cancelSubscription:
                case Job::cancelPendingPayment:
                    if (s.status == AuthState::signedIn)
                    {
                        // There is no response to describe, so the title stands alone. If several
                        // billing jobs were waiting, the last in the queue leaves its message.
                        s.billingMessage = failureTitle (pending.job) + ".";
                        s.billingMessageCode.clear();
                    }
                    break;
            }
        }

        // Emptied before the flags are recomputed, so both come out false.
        pendingJobs.clear();
        updateBusyFlagsLocked (s);
        return ! refused.isEmpty();
    });

    if (! refused.isEmpty())
        logLine (log::error, refused.joinIntoString (", ") + " answered as failed: no thread to run them on");
}

// Only the kind of job is passed on; handlers fetch their arguments and session through
// takeJobContext.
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
        // Shares its handler with first-time checkout, so the path and the texts for a missing
        // selection are supplied here.
        case Job::buyTokens:            runStripeRedirect ("/users/stripe/payment/tokens", "No top-up selected.", "noTopUpSelected"); break;
        case Job::openBillingPortal:    runOpenBillingPortal(); break;
        case Job::cancelSubscription:   runCancelSubscription(); break;
        case Job::cancelPendingPayment: runCancelPendingPayment(); break;
        case Job::saveLanguage:         runSaveLanguage(); break;
    }
}

} // namespace quill_ark
