#pragma once

#include "AuthState.h"

#include "foundation/ApiClient.h"
#include "foundation/ServiceThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace quill_ark
{

/** The account service: one per process, shared through
    juce::SharedResourcePointer<AuthService> (the first holder creates it,
    the last one to let go destroys it, on its own thread).

    It holds the session's tokens and the published AuthState, runs the
    account jobs one at a time on its thread "Quillark auth", and broadcasts
    every committed change. Readers take copies (getState).

    State changes are made in place under the state lock, each touching only
    the fields it owns, so a job's result and a change queued from the page
    meanwhile never overwrite each other. Keychain calls (which may wait for
    an unlock prompt) run outside the state lock, serialised by a lock of
    their own. Lock order: refresh lock, keychain lock, state lock. */
class AuthService : public juce::ChangeBroadcaster,
                    private ServiceThread
{
public:
    /** The queued account jobs. */
    enum class Job : int
    {
        signIn = 0,
        refreshBilling = 1,
        refreshBalance = 2,
        subscribe = 3,
        changeSubscription = 4,
        checkCoupon = 5,
        buyTokens = 6,
        openBillingPortal = 7,
        cancelSubscription = 8,
        cancelPendingPayment = 9,
        saveLanguage = 10
    };

    /** One element of the job queue. */
    struct PendingJob
    {
        Job job = Job::signIn;
        juce::String firstArgument;
        juce::String secondArgument;
    };

    /** How long the service's waits last; tests shorten them. */
    struct Timing
    {
        int browserDelayMs = 1000;     ///< from showing the code to opening the page
        int fastPollMs = 1000;         ///< poll delay inside the fast window
        int fastWindowMs = 45000;      ///< how long polls go out at the fast delay
        int intervalUnitMs = 1000;     ///< one second of the server's poll interval
        int slowDownStepMs = 5000;     ///< added to every later delay by a "slow_down"
        int codeLifetimeMs = 600000;   ///< a device code's life when the server names none
        int catchUpPauseMs = 1000;     ///< between profile reads after a plan change
        int catchUpReads = 8;
    };

    /** Publishes the signed-out state; reads no keychain and starts no
        thread, so a processor can hold the service from its construction
        (hosts build instances they never show). Whichever thread takes the
        first shared pointer. */
    AuthService();

    /** Stops the thread: a request in flight is cancelled, then the thread
        is waited for (never killed). Keychain items of an ended session that
        the worker had not removed yet are removed here, on the destroying
        thread, so the next start never finds that session. Not on the
        service's own thread. */
    ~AuthService() override;

    /** Reads the session the keychain holds and publishes it; only the
        first call reads, later ones do nothing. The editor calls it when it
        is first shown. A session begun before the call is kept as it is.
        Message thread (a keychain may wait on an unlock prompt). */
    void loadStoredSession();

    /** The name of a job in log lines ("sign-in", "refresh billing", ...). */
    static juce::String jobName (Job job);

    /** A copy of the published state. Any thread. */
    AuthState getState() const;

    /** A copy of the access token; empty without a session. Any thread. */
    juce::String getAccessToken() const;

    /** Whether an access or refresh token is held. Any thread. */
    bool hasSession() const;

    /** Queues a job, applying its optimistic change to the state at once and
        folding it into a like job already queued. Returns false, changing
        nothing, when the job needs a signed-in user and there is none.
        Message thread or any worker. */
    bool enqueue (Job job, const juce::String& firstArgument = {}, const juce::String& secondArgument = {});

    /** Removes queued jobs of a kind, or all of them; the running job is not
        touched. Any thread. */
    void dropQueuedJobs (std::optional<Job> job = std::nullopt);

    /** Queues a billing refresh (plans, top-ups, profile, balance). Any thread. */
    void refreshBilling();

    /** Queues a balance refresh (profile and balance). Any thread. */
    void refreshTokens();

    /** Stops a sign-in that shows its code, has failed, or is queued or
        waiting for its code while signed out, and commits the signed-out
        state; does nothing in any other state. Message thread. */
    void cancelSignIn();

    /** Ends the session here and, when there was one, opens the service's
        sign-out page to end the browser's session too. Message thread. */
    void signOut();

    /** Ends the session: tokens, queued jobs and a running sign-in go at
        once and the signed-out state carries the message and code; the
        keychain items are removed by the worker (a keychain may wait on an
        unlock prompt, which must not hold up the caller) before it runs any
        later job. Any thread (the sender calls it on a 401). */
    void clearSession (const juce::String& message, const juce::String& code);

    /** Shows a language choice at once and queues its save; an id that is
        not one of knownLanguages() is ignored. Message thread. */
    void chooseLanguage (const juce::String& languageId);

    /** Puts back the language shown before a choice that could not be
        saved, unless a newer choice is in flight. Any thread. */
    void rollBackLanguage (const juce::String& languageId);

    /** The language ids the page offers. */
    static const juce::StringArray& knownLanguages();

    /** Takes tokens the server rotated in an answer's headers, unless the
        session the request was sent in has ended meanwhile. Any thread that
        sent a request. */
    void adoptRotatedTokens (const juce::StringPairArray& responseHeaders, juce::uint64 sentInSession);

    /** Sends a request that carries an access token: adds the session's
        tokens, sends only one request at a time with an expired access
        token, adopts rotated tokens and ends the session when the server
        refuses the token in use. The requesting thread. */
    api::Response sendAuthenticated (const api::ApiRequest& request, const juce::String& callerToken);

    /** Logs a page address (masked) and opens it through the https-only
        launcher; false when the launcher refused it. Any thread. */
    static bool launchUrl (const juce::String& url);

   #if QUILLARK_TEST_HOOKS
    /** Test builds: replaces the waits. Call before queuing work. */
    void setTimingForTesting (const Timing& newTiming);
    /** Test builds: while paused the worker takes no job from the queue and
        removes no keychain items. */
    void pauseWorkerForTesting (bool paused);
    /** Test builds: a copy of the queue. */
    std::vector<PendingJob> getQueueForTesting() const;
    /** Test builds: whether the worker thread was started. */
    bool isWorkerRunningForTesting() const { return isRunning(); }
    /** Test builds: whether no job is queued and the worker is in none, nor
        in a removal of keychain items: a job's keychain writes, which follow
        its published state, are done. Any thread. */
    bool isIdleForTesting() const;
   #endif

private:
    /** What a job body starts from, copied under the state lock. */
    struct JobContext
    {
        juce::String token, firstArgument, secondArgument;
        juce::uint64 serial = 0;
        AuthState state;
        bool isSignedIn() const { return state.status == AuthState::signedIn && token.isNotEmpty(); }
    };

    /** The profile and balance as read from the server. */
    struct AccountRead
    {
        UserProfile profile;
        bool profileAnswered = false;
        api::Response balanceResponse;
        bool balanceAnswered = false;
        std::optional<double> balance;
    };

    // Worker (AuthService.cpp)
    void runService() override;
    void runJob (Job job);
    JobContext takeJobContext() const;
    void startWorker();
    Timing getTiming() const;

    // State (AuthService.cpp)
    bool commit (const std::function<bool (AuthState&)>& edit);
    void announce (AuthState::Status before, const AuthState& after);
    void dropQueuedJobsLocked (std::optional<Job> job);
    void updateBusyFlagsLocked (AuthState& s) const;
    bool accessTokenExpired() const;

    // Keychain (AuthServiceKeychain.cpp)
    void restoreSession();
    /** Writes the tokens memory holds now into their items: the access token
        with its expiry, the refresh token, or both. */
    void syncTokensToKeychain (bool accessItems, bool refreshItem);
    void writeProfileItem (const std::optional<UserProfile>& profile, juce::uint64 serial);
    void removeEndedSessionItems();
    bool takeRemovalSerial (juce::uint64& serial) const;

    // Sign-in (AuthServiceSignIn.cpp)
    void runSignIn();
    std::optional<juce::var> pollForToken (const juce::String& deviceCode, const juce::String& verifier,
                                           juce::int64 intervalMs, juce::int64 expiresAtMs);
    bool acceptToken (const juce::var& answer);
    bool commitSignIn (const AuthState& fresh);
    bool signInStopped() const;
    bool waitForSignIn (juce::int64 milliseconds);

    // Profile and refreshes (AuthServiceBilling.cpp)
    UserProfile fetchUserProfile (const juce::String& sessionToken);
    void storeProfile (const UserProfile& profile, juce::uint64 serial) { writeProfileItem (profile, serial); }
    AccountRead readAccount (const juce::String& sessionToken);
    void applyAccountRead (AuthState& s, const AccountRead& read) const;
    void runRefreshBilling();
    void runRefreshTokens();
    bool finishBilling (juce::uint64 serial,
                        const std::function<void (AuthState&)>& edit,
                        const juce::String& message,
                        const juce::String& code,
                        AuthState* committed = nullptr);
    void finishFailure (const JobContext& context, const api::Response& response, const juce::String& title);

    // Payments (AuthServicePayments.cpp, AuthServicePlanChange.cpp)
    void runSubscribe();
    void runStripeRedirect (const juce::String& path, const juce::String& missingMessage, const juce::String& missingCode);
    void runPendingPayment();
    void runPlanChangeOffer();
    void runChangeSubscription();
    void runCheckCoupon();
    void runOpenBillingPortal();
    void runCancelSubscription();
    void runCancelPendingPayment();
    void finishWithPage (const JobContext& context,
                         const juce::String& address,
                         const juce::String& missingMessage,
                         const std::function<void (AuthState&)>& onOpened = {});

    // Language (AuthServiceLanguage.cpp)
    void runSaveLanguage();

    mutable juce::CriticalSection stateLock;
    juce::CriticalSection refreshLock;
    juce::CriticalSection keychainLock;
    juce::CriticalSection startLock;

    AuthState state;
    juce::String accessToken;
    juce::String refreshToken;
    std::deque<PendingJob> pendingJobs;
    PendingJob currentJob;
    juce::String pendingLanguage;
    juce::String confirmedLanguage;
    /** Moves on with every cancel and every end of a session; a sign-in
        that started under another value stops. */
    std::atomic<juce::uint32> signInEpoch { 0 };
    juce::uint32 runningSignInEpoch = 0;
    bool signInJobRunning = false;
    /** Whether the worker runs a job or removes keychain items now. */
    bool workerBusy = false;
    juce::int64 accessTokenExpiryMs = 0;
    juce::int64 accessTokenLifetimeMs = 0;
    /** Changes whenever a session begins or ends, so a job's result for
        one session is never committed into another. */
    juce::uint64 sessionSerial = 0;
    /** Set when a session ended whose keychain items the worker has still to
        remove; removalSerial is the session serial the end left behind. */
    bool removalPending = false;
    juce::uint64 removalSerial = 0;
    Timing timing;
    bool workerPaused = false;
    /** Whether the keychain answered when the session was loaded; without
        it nothing is kept past this run. Set once, by loadStoredSession. */
    std::atomic<bool> keychainAvailable { false };
    bool sessionLoadStarted = false;
    bool stopping = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuthService)
};

} // namespace quill_ark
