#include "support/AccountFixture.h"

#include "account/AccountJson.h"
#include "account/Pkce.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
const std::string deviceAnswer = R"({"deviceCode":"fixture-device-code-55","userCode":"ABCD-EFGH","verificationUrl":"https://example.test/device","interval":1})";

juce::var bodyOf (const RecordedRequest& request)
{
    return juce::JSON::parse (juce::String (request.body));
}

class AuthSignIn : public AccountTest
{
protected:
    void answerDeviceCode (const std::string& answer = deviceAnswer) { on ("POST", "/users/device/code", Reply::json (200, answer)); }

    /** A sign-in whose token answer carries only an access token, and whose
        profile and billing reads then fail. */
    void answerBareTokenSignIn (const std::string& token)
    {
        answerDeviceCode();
        on ("POST", "/users/auth/device/token", Reply::json (200, R"({"token":")" + token + R"("})"));
        on ("GET", "/users/user", Reply::json (500, "{}"));
        on ("GET", "/users/token/balance/available", Reply::json (500, "{}"));
        on ("GET", "/users/token/prices", Reply::json (500, "{}"));
    }

    /** Runs a sign-in and waits until it has committed something final. */
    AuthState signInAndWait()
    {
        auth().enqueue (AuthService::Job::signIn);
        waitUntil ([this]
        {
            const auto s = auth().getState();
            return s.status == AuthState::failed || (s.status == AuthState::signedIn && ! s.billingBusy);
        });
        return auth().getState();
    }
};

/** The same tests against the desktop's Secret Service (gnome-keyring in
    scripts/test-session). */
class AuthSignInWithKeyring : public AuthSignIn
{
protected:
    void SetUp() override
    {
        useRealKeychain = true;
        AuthSignIn::SetUp();

        const auto probe = "probe-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        const auto reachable = keychain::store (probe, "x") && keychain::retrieve (probe) == "x";
        keychain::remove (probe);

        if (! reachable)
        {
            if (std::getenv ("QUILLARK_REQUIRE_KEYRING") != nullptr)
                FAIL() << "QUILLARK_REQUIRE_KEYRING is set but the keychain does not answer";

            GTEST_SKIP() << "no Secret Service on the session bus (run through scripts/test-session)";
        }

        removeSessionItems();
    }

    void TearDown() override
    {
        AuthSignIn::TearDown();
        removeSessionItems();
    }

    static void removeSessionItems()
    {
        for (auto* item : { "accessToken", "refreshToken", "accessTokenExpiry", "profile" })
            keychain::remove (item);
    }
};
} // namespace

TEST_F (AuthSignInWithKeyring, AWholeSignInEndsSignedInWithExactlyTheSessionItems)
{
    const LogCapture log;
    answerDeviceCode();
    onSequence ("POST", "/users/auth/device/token",
                { Reply::json (400, R"({"error":"authorization_pending"})"),
                  Reply::json (400, R"({"error":"slow_down"})"),
                  Reply::json (200, R"({"accessToken":"fixture-new-access-1","refreshToken":"fixture-new-refresh-1","expiresIn":3600})") });
    answerBillingReads();

    makeService();
    const auto before = juce::Time::currentTimeMillis();
    const auto state = signInAndWait();

    ASSERT_EQ (state.status, AuthState::signedIn) << state.message;
    EXPECT_EQ (state.profile.email, "ada@example.org");
    EXPECT_EQ (state.profile.tokenBalance, 15.0);
    ASSERT_EQ (state.plans.size(), 1u);
    EXPECT_EQ (state.plans[0].priceId, "price-pro");
    ASSERT_EQ (state.topUps.size(), 1u);
    EXPECT_FALSE (state.billingBusy);
    EXPECT_FALSE (state.tokensBusy);
    EXPECT_TRUE (state.userCode.isEmpty());
    EXPECT_EQ (auth().getAccessToken(), "fixture-new-access-1");

    // The proof key: the challenge sent first belongs to the verifier sent
    // with every poll, and the polls all carry the same device code.
    const auto device = lastRequest ("POST", "/users/device/code");
    ASSERT_TRUE (device.has_value());
    const auto deviceBody = bodyOf (*device);
    EXPECT_EQ (deviceBody["clientId"].toString(), "quillark");
    EXPECT_EQ (deviceBody["version"].toString(), "1.4.0");
    EXPECT_FALSE (device->hasHeader ("Authorization"));

    ASSERT_EQ (countRequests ("POST", "/users/auth/device/token"), 3u);
    juce::String verifier;

    for (const auto& request : server.requests())
    {
        if (request.path != apiPath ("/users/auth/device/token"))
            continue;

        const auto body = bodyOf (request);
        EXPECT_EQ (body["deviceCode"].toString(), "fixture-device-code-55");
        EXPECT_EQ (body["clientId"].toString(), "quillark");
        verifier = body["codeVerifier"].toString();
    }

    EXPECT_EQ (verifier.length(), 64);
    EXPECT_EQ (deviceBody["codeChallenge"].toString(), pkce::challengeFor (verifier));

    // The page opened is the verification page, once.
    EXPECT_EQ (waitForOpened (1), juce::StringArray { "https://example.test/device" });

    // Exactly the session's four items, with this session's values.
    EXPECT_EQ (keychain::retrieve ("accessToken"), "fixture-new-access-1");
    EXPECT_EQ (keychain::retrieve ("refreshToken"), "fixture-new-refresh-1");
    const auto expiry = keychain::retrieve ("accessTokenExpiry").getLargeIntValue();
    EXPECT_GE (expiry, before + 3600 * 1000);
    EXPECT_LE (expiry, juce::Time::currentTimeMillis() + 3600 * 1000);
    // The billing refresh rewrites the profile item after its commit.
    UserProfile stored;
    EXPECT_TRUE (waitUntil ([&] { return (stored = account::decodeProfile (keychain::retrieve ("profile"))).tokenBalance == 15.0; }));
    EXPECT_EQ (stored.id, "u-1");
    EXPECT_EQ (stored.email, "ada@example.org");
    EXPECT_EQ (stored.tokenBalance, 15.0);

    // Nothing secret or personal reached the log.
    const auto text = log.text();
    EXPECT_TRUE (text.contains ("/users/auth/device/token"));
    for (const auto& secret : { juce::String ("fixture-new-access-1"), juce::String ("fixture-new-refresh-1"),
                                verifier, juce::String ("fixture-device-code-55"), juce::String ("ada@example.org") })
        EXPECT_FALSE (text.contains (secret)) << secret;
}

TEST_F (AuthSignInWithKeyring, ItemsTheTokenAnswerDidNotRewriteAreRemoved)
{
    answerBareTokenSignIn ("fixture-bare-token");

    makeService();

    // A previous user's items, left behind without an access token.
    keychain::store ("refreshToken", "fixture-old-refresh");
    keychain::store ("accessTokenExpiry", "123");
    keychain::store ("profile", R"({"id":"old","email":"old@example.org"})");

    const auto state = signInAndWait();

    ASSERT_EQ (state.status, AuthState::signedIn);
    EXPECT_TRUE (state.profile.email.isEmpty());
    EXPECT_EQ (keychain::retrieve ("accessToken"), "fixture-bare-token");
    EXPECT_EQ (keychain::retrieve ("refreshToken"), "");
    EXPECT_EQ (keychain::retrieve ("accessTokenExpiry"), "");
    EXPECT_EQ (keychain::retrieve ("profile"), "");
}

TEST_F (AuthSignIn, EachSignInUsesAFreshVerifier)
{
    answerDeviceCode();
    on ("POST", "/users/auth/device/token", Reply::json (400, R"({"error":"access_denied"})"));
    makeService();

    ASSERT_EQ (signInAndWait().status, AuthState::failed);
    auth().cancelSignIn();
    ASSERT_EQ (signInAndWait().status, AuthState::failed);

    juce::StringArray challenges, verifiers;

    for (const auto& request : server.requests())
    {
        const auto body = bodyOf (request);

        if (request.path == apiPath ("/users/device/code"))
            challenges.add (body["codeChallenge"].toString());
        else if (request.path == apiPath ("/users/auth/device/token"))
            verifiers.add (body["codeVerifier"].toString());
    }

    ASSERT_EQ (challenges.size(), 2);
    ASSERT_EQ (verifiers.size(), 2);
    EXPECT_NE (verifiers[0], verifiers[1]);
    EXPECT_EQ (challenges[0], pkce::challengeFor (verifiers[0]));
    EXPECT_EQ (challenges[1], pkce::challengeFor (verifiers[1]));
}

TEST_F (AuthSignIn, FailuresEndInTheirMessages)
{
    struct Case
    {
        const char* what;
        Reply device;
        Reply token;
        const char* message;
        const char* code;
    };

    const auto pending = Reply::json (400, R"({"error":"authorization_pending"})");
    const auto device = Reply::json (200, deviceAnswer);

    const std::vector<Case> cases {
        { "device code refused", Reply::json (503, "{}"), pending, "Sign-in could not be started.", "" },
        { "device code unanswered", Reply::json (200, deviceAnswer).droppingAfter (0), pending,
          "Could not reach the server. Check your connection.", "serverUnreachable" },
        { "device code incomplete", Reply::json (200, R"({"deviceCode":"d","verificationUrl":"https://example.test/d"})"), pending,
          "Unexpected response from the server. Fields: deviceCode, verificationUrl", "" },
        { "verification page not https", Reply::json (200, R"({"deviceCode":"d","userCode":"u","verificationUrl":"http://example.test/d"})"),
          pending, "The server named a sign-in page that is not a secure address.", "" },
        { "declined", device, Reply::json (400, R"({"error":"access_denied"})"), "Sign-in was declined.", "declined" },
        { "code expired on the server", device, Reply::json (400, R"({"error":"expired_token"})"),
          "The code expired before it was approved. Try again.", "codeExpired" },
        { "other error", device, Reply::json (400, R"({"error":"weird_thing"})"), "weird_thing", "" },
        { "error without text", device, Reply::json (500, "{}"), "Sign-in failed.", "" },
        { "poll unanswered", device, Reply::json (200, "{}").droppingAfter (0), "Lost connection to the server.", "connectionLost" },
        { "no access token", device, Reply::json (200, R"({"refreshToken":"r"})"),
          "Signed in, but no access token was returned. Fields: refreshToken", "" },
        { "code ran out while pending",
          Reply::json (200, R"({"deviceCode":"d","userCode":"u","verificationUrl":"https://example.test/d","expiresAt":")"
                                + juce::Time (juce::Time::currentTimeMillis() + 300).toISO8601 (true).toStdString() + R"("})"),
          pending, "The code expired before it was approved. Try again.", "codeExpired" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        on ("POST", "/users/device/code", c.device);
        on ("POST", "/users/auth/device/token", c.token);
        makeService();

        const auto state = signInAndWait();

        EXPECT_EQ (state.status, AuthState::failed);
        EXPECT_EQ (state.message, c.message);
        EXPECT_EQ (state.messageCode, c.code);
        EXPECT_TRUE (auth().getAccessToken().isEmpty());
        EXPECT_TRUE (memory.snapshot().empty());
        service.reset();
    }
}

TEST_F (AuthSignIn, APollAnsweredAfterCancelSignsNobodyIn)
{
    const LogCapture log (log::info);
    answerDeviceCode();
    on ("POST", "/users/auth/device/token",
        Reply::json (200, R"({"accessToken":"fixture-late-access","refreshToken":"fixture-late-refresh","expiresIn":60})").withDelay (600));
    answerBillingReads();
    makeService();

    auth().enqueue (AuthService::Job::signIn);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("POST", "/users/auth/device/token") == 1; }));
    ASSERT_EQ (auth().getState().status, AuthState::pairing);

    auth().cancelSignIn();
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);

    ASSERT_TRUE (waitUntil ([&] { return log.contains ("token answer dropped"); }));
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
    EXPECT_TRUE (auth().getAccessToken().isEmpty());
    EXPECT_TRUE (memory.snapshot().empty());
    EXPECT_EQ (countRequests ("GET", "/users/user"), 0u);
}

TEST_F (AuthSignIn, APollAnsweredAfterSignOutSignsNobodyIn)
{
    const LogCapture log (log::info);
    answerDeviceCode();
    on ("POST", "/users/auth/device/token", Reply::json (200, R"({"accessToken":"fixture-late-access"})").withDelay (600));
    makeService();

    auth().enqueue (AuthService::Job::signIn);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("POST", "/users/auth/device/token") == 1; }));
    auth().signOut();

    ASSERT_TRUE (waitUntil ([&] { return log.contains ("token answer dropped"); }));
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
    EXPECT_TRUE (auth().getAccessToken().isEmpty());
    EXPECT_TRUE (memory.snapshot().empty());
}

TEST_F (AuthSignIn, CancelWhileWaitingBetweenPollsStopsPolling)
{
    // The first poll is asked to slow down, so the wait after it lasts a
    // minute: a worker that waited it out could not start the next sign-in
    // within the test.
    onSequence ("POST", "/users/device/code",
                { Reply::json (200, R"({"deviceCode":"d-1","userCode":"u","verificationUrl":"https://example.test/d","interval":1})"),
                  Reply::json (200, R"({"deviceCode":"d-2","userCode":"u","verificationUrl":"https://example.test/d","interval":1})") });
    on ("POST", "/users/auth/device/token", Reply::json (400, R"({"error":"slow_down"})"));
    auto timing = fastTiming();
    timing.fastWindowMs = 0;
    timing.slowDownStepMs = 60000;
    makeService().setTimingForTesting (timing);

    auth().enqueue (AuthService::Job::signIn);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("POST", "/users/auth/device/token") == 1; }));
    auth().cancelSignIn();

    // The worker leaves its wait at once and is free for the next job; the
    // cancelled sign-in never polls again.
    auth().enqueue (AuthService::Job::signIn);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("POST", "/users/device/code") == 2; }));

    const auto polls = server.requests();
    EXPECT_EQ (std::count_if (polls.begin(), polls.end(), [] (const RecordedRequest& r)
                              { return r.path == apiPath ("/users/auth/device/token") && bodyOf (r)["deviceCode"] == juce::var ("d-1"); }),
               1);
}

TEST_F (AuthSignIn, CancelActsOnlyWhilePairingOrFailed)
{
    makeSignedInService();
    auth().cancelSignIn();

    EXPECT_EQ (auth().getState().status, AuthState::signedIn);
    EXPECT_EQ (auth().getAccessToken(), sessionAccess);

    service.reset();
    on ("POST", "/users/device/code", Reply::json (503, "{}"));
    keychain::remove ("accessToken");
    keychain::remove ("refreshToken");
    makeService();
    ASSERT_EQ (signInAndWait().status, AuthState::failed);

    auth().cancelSignIn();
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
    EXPECT_TRUE (auth().getState().message.isEmpty());
}

TEST_F (AuthSignIn, TokensRotatedForAnEndedSessionNeverReachTheNextOne)
{
    answerBareTokenSignIn ("fixture-second-session");
    // An answer to a request of the first session that arrives only after
    // the second session has begun.
    on ("GET", "/users/slow", Reply::json (200, "{}").withHeader ("x-authorization", "Bearer fixture-stale-rotation").withDelay (1500));
    makeSignedInService();

    std::thread firstSession ([this] { api::get ("/users/slow", sessionAccess); });
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", "/users/slow") == 1; }));
    auth().signOut();
    ASSERT_EQ (signInAndWait().status, AuthState::signedIn);
    firstSession.join();

    EXPECT_EQ (auth().getAccessToken(), "fixture-second-session");
    EXPECT_EQ (keychain::retrieve ("accessToken"), "fixture-second-session");
}

TEST_F (AuthSignIn, ASignInRightAfterSignOutKeepsItsFreshItems)
{
    answerDeviceCode();
    on ("POST", "/users/auth/device/token", Reply::json (200, R"({"accessToken":"fixture-next-access","refreshToken":"fixture-next-refresh"})"));
    answerBillingReads();
    makeSignedInService();

    // The old session's removal is still waiting when the next sign-in is
    // queued; it must run first, never after the new items are written.
    auth().pauseWorkerForTesting (true);
    auth().signOut();
    auth().enqueue (AuthService::Job::signIn);
    auth().pauseWorkerForTesting (false);

    ASSERT_TRUE (waitUntil ([this] { const auto s = auth().getState(); return s.status == AuthState::signedIn && ! s.billingBusy; }));
    const auto items = memory.snapshot();
    EXPECT_EQ (items.count ("accessToken") ? items.at ("accessToken") : juce::String(), "fixture-next-access");
    EXPECT_EQ (items.count ("refreshToken") ? items.at ("refreshToken") : juce::String(), "fixture-next-refresh");
    EXPECT_EQ (items.count ("profile"), 1u);
}

TEST_F (AuthSignIn, CancelBeforeTheCodeArrivesKeepsThePairingScreenAway)
{
    on ("POST", "/users/device/code", Reply::json (200, deviceAnswer).withDelay (300));
    on ("POST", "/users/auth/device/token", Reply::json (400, R"({"error":"authorization_pending"})"));
    makeService();

    auth().enqueue (AuthService::Job::signIn);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("POST", "/users/device/code") == 1; }));
    ASSERT_EQ (auth().getState().status, AuthState::signedOut);
    auth().cancelSignIn();

    // Well past the held answer: no code was shown and no poll went out.
    EXPECT_FALSE (waitUntil ([this] { return auth().getState().status != AuthState::signedOut; }, 800));
    EXPECT_EQ (countRequests ("POST", "/users/auth/device/token"), 0u);
    EXPECT_TRUE (openedAddresses().isEmpty());
}

TEST_F (AuthSignIn, CancelDropsASignInStillQueued)
{
    makeService();
    auth().pauseWorkerForTesting (true);
    auth().enqueue (AuthService::Job::signIn);

    auth().cancelSignIn();

    EXPECT_TRUE (auth().getQueueForTesting().empty());
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
}

namespace
{
/** A sign-in whose token arrives at once and whose profile read is slow. */
class AuthSignInProfileRead : public AuthSignIn
{
protected:
    void SetUp() override
    {
        AuthSignIn::SetUp();
        answerDeviceCode();
        on ("POST", "/users/auth/device/token", Reply::json (200, R"({"accessToken":"fixture-access-p","refreshToken":"fixture-refresh-p"})"));
        answerBillingReads();
        on ("GET", "/users/user",
            Reply::json (200, R"({"data":{"user":{"id":"u-1","email":"ada@example.org","username":"ada","tokenBalance":12}}})").withDelay (400));
        makeService();
        auth().enqueue (AuthService::Job::signIn);
    }

    bool waitForTheProfileRead() { return waitUntil ([this] { return countRequests ("GET", "/users/user") == 1; }); }
};
} // namespace

TEST_F (AuthSignInProfileRead, SignedInIsPublishedTogetherWithTheProfile)
{
    ASSERT_TRUE (waitForTheProfileRead());

    // The tokens are taken, but the page keeps the pairing until the profile is there.
    EXPECT_EQ (auth().getState().status, AuthState::pairing);
    EXPECT_TRUE (auth().hasSession());

    ASSERT_TRUE (waitUntil ([this] { return auth().getState().status == AuthState::signedIn; }));
    EXPECT_EQ (auth().getState().profile.email, "ada@example.org");
}

TEST_F (AuthSignInProfileRead, CancelWhileTheProfileIsReadEndsTheNewSession)
{
    const LogCapture log (log::info);
    ASSERT_TRUE (waitForTheProfileRead());

    auth().cancelSignIn();

    ASSERT_TRUE (waitUntil ([&] { return log.contains ("sign-in cancelled while its profile was read"); }));
    EXPECT_TRUE (waitUntil ([this] { return memory.snapshot().empty(); }));
    EXPECT_EQ (auth().getState().status, AuthState::signedOut);
    EXPECT_FALSE (auth().hasSession());
}

namespace
{
class HostileDeviceToken : public AuthSignIn
{
};
} // namespace

TEST_F (HostileDeviceToken, ATokenLifetimeOutOfAnyRangeIsHeldToACentury)
{
    const juce::int64 century = (juce::int64) 100 * 366 * 24 * 60 * 60 * 1000;
    answerDeviceCode();
    on ("POST", "/users/auth/device/token", Reply::json (200, R"({"accessToken":"fixture-long-access","expiresIn":1e300})"));
    on ("GET", "/users/user", Reply::json (500, "{}"));
    on ("GET", "/users/token/balance/available", Reply::json (500, "{}"));
    on ("GET", "/users/token/prices", Reply::json (500, "{}"));

    makeService();
    const auto before = juce::Time::currentTimeMillis();
    ASSERT_EQ (signInAndWait().status, AuthState::signedIn);

    const auto expiry = keychain::retrieve ("accessTokenExpiry").getLargeIntValue();
    EXPECT_GE (expiry, before + century);
    EXPECT_LE (expiry, juce::Time::currentTimeMillis() + century);
}
