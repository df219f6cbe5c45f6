#include "support/AccountFixture.h"

#include "account/AccountJson.h"

#include <thread>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class AuthenticatedRequest : public AccountTest
{
protected:
    api::Response getUser (const juce::String& token) { return api::get ("/users/user", token); }
};
} // namespace

TEST_F (AuthenticatedRequest, CarriesBothTokensOfTheSession)
{
    on ("GET", "/users/user", Reply::json (200, "{}"));
    makeSignedInService();

    getUser (auth().getAccessToken());

    const auto request = lastRequest ("GET", "/users/user");
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->header ("Authorization"), std::string ("Bearer ") + sessionAccess);
    EXPECT_EQ (request->header ("Refresh"), sessionRefresh);
}

TEST_F (AuthenticatedRequest, AnEmptyCallerTokenIsAnonymousAndTouchesNoSession)
{
    on ("GET", "/users/user", Reply::json (401, "{}").withHeader ("x-authorization", "Bearer fixture-rotated"));
    makeSignedInService();

    getUser ({});

    const auto request = lastRequest ("GET", "/users/user");
    ASSERT_TRUE (request.has_value());
    EXPECT_FALSE (request->hasHeader ("Authorization"));
    EXPECT_FALSE (request->hasHeader ("Refresh"));
    EXPECT_EQ (auth().getState().status, AuthState::signedIn);
    EXPECT_EQ (auth().getAccessToken(), sessionAccess);
}

TEST_F (AuthenticatedRequest, TheCallersTokenIsUsedWhenTheServiceHoldsNone)
{
    on ("GET", "/users/user", Reply::json (401, "{}").withHeader ("refresh", "fixture-rotated-refresh"));
    makeService();

    getUser ("fixture-caller-token");

    const auto request = lastRequest ("GET", "/users/user");
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->header ("Authorization"), "Bearer fixture-caller-token");
    EXPECT_FALSE (request->hasHeader ("Refresh"));

    // No session was held: nothing adopted, nothing stored, nobody signed out.
    EXPECT_TRUE (auth().getAccessToken().isEmpty());
    EXPECT_FALSE (auth().hasSession());
    EXPECT_TRUE (memory.snapshot().empty());
}

TEST_F (AuthenticatedRequest, RotatedTokensAreAdoptedByTheHeaderTable)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        juce::String access, refresh;
        juce::int64 lifetimeSeconds; // 0: no expiry
        const char* logLine;
    };

    const std::vector<Case> cases {
        { "access with lifetime", { { "x-authorization", "Bearer fixture-a1" }, { "x-expires-in", "60" } }, "fixture-a1", sessionRefresh, 60,
          "rotated access  from response headers" },
        { "lower-case bearer in the second header", { { "authorization", "bearer fixture-a2" }, { "expiresIn", "30" } }, "fixture-a2", sessionRefresh, 30,
          "rotated access  from response headers" },
        { "access without prefix and no lifetime ever", { { "x-authorization", "fixture-a3" } }, "fixture-a3", sessionRefresh, 0,
          "rotated access  from response headers" },
        { "refresh only", { { "refresh", "fixture-r4" } }, sessionAccess, "fixture-r4", 0, "rotated refresh from response headers" },
        { "first lifetime header wins", { { "x-authorization", "fixture-a5" }, { "x-expires-in", "100" }, { "ExpiresIn", "5" } }, "fixture-a5",
          sessionRefresh, 100, "rotated access  from response headers" },
        { "both tokens", { { "x-authorization", "fixture-a6" }, { "refresh", "fixture-r6" }, { "expires-in", "10" } }, "fixture-a6", "fixture-r6", 10,
          "rotated access refresh from response headers" },
        { "a lifetime past any integer", { { "x-authorization", "fixture-a7" }, { "x-expires-in", "99999999999999999999999" } }, "fixture-a7",
          sessionRefresh, account::longestTokenLifetimeSeconds, "rotated access  from response headers" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto reply = Reply::json (200, "{}");

        for (const auto& [name, value] : c.headers)
            reply = reply.withHeader (name, value);

        on ("GET", "/users/user", reply);
        makeSignedInService();
        const LogCapture log;

        const auto before = juce::Time::currentTimeMillis();
        getUser (auth().getAccessToken());

        EXPECT_EQ (auth().getAccessToken(), c.access);
        const auto items = memory.snapshot();
        EXPECT_EQ (items.at ("accessToken"), c.access);
        EXPECT_EQ (items.at ("refreshToken"), c.refresh);

        if (c.lifetimeSeconds > 0)
        {
            const auto expiry = items.at ("accessTokenExpiry").getLargeIntValue();
            EXPECT_GE (expiry, before + c.lifetimeSeconds * 1000);
            EXPECT_LE (expiry, juce::Time::currentTimeMillis() + c.lifetimeSeconds * 1000);
        }
        else
        {
            EXPECT_EQ (items.count ("accessTokenExpiry"), 0u);
        }

        EXPECT_TRUE (log.contains (c.logLine));
        EXPECT_FALSE (log.contains (c.access == sessionAccess ? c.refresh : c.access));
        service.reset();
    }
}

TEST_F (AuthenticatedRequest, ARotationWritesOnlyTheItemsItRotated)
{
    struct Case
    {
        const char* what;
        const char* failingRead;
        std::vector<std::pair<std::string, std::string>> headers;
        std::map<juce::String, juce::String> itemsAfter;
    };

    // The refresh token could not be read at start, or the access token's
    // expiry: a rotation of the other item leaves them stored as they were.
    const std::vector<Case> cases {
        { "access rotated, the refresh token unread", "refreshToken", { { "x-authorization", "fixture-a1" } },
          { { "accessToken", "fixture-a1" }, { "refreshToken", sessionRefresh } } },
        { "refresh rotated, the expiry unread", "accessTokenExpiry", { { "refresh", "fixture-r2" } },
          { { "accessToken", sessionAccess }, { "refreshToken", "fixture-r2" }, { "accessTokenExpiry", "99999999999999" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FlakyKeychain flaky;
        flaky.failingReads.add (c.failingRead);
        keychain::setBackendForTesting (&flaky);
        seedSession ({}, 99999999999999);

        auto reply = Reply::json (200, "{}");

        for (const auto& [name, value] : c.headers)
            reply = reply.withHeader (name, value);

        on ("GET", "/users/user", reply);
        makeService();
        getUser (auth().getAccessToken());

        EXPECT_EQ (flaky.items.snapshot(), c.itemsAfter);
        service.reset();
        keychain::setBackendForTesting (&memory);
    }
}

TEST_F (AuthenticatedRequest, ALifetimeThatIsNotANumberKeepsThePreviousOne)
{
    onSequence ("GET", "/users/user",
                { Reply::json (200, "{}").withHeader ("x-authorization", "fixture-b1").withHeader ("x-expires-in", "600"),
                  Reply::json (200, "{}").withHeader ("x-authorization", "fixture-b2").withHeader ("x-expires-in", "soon") });
    makeSignedInService();

    getUser (auth().getAccessToken());
    const auto before = juce::Time::currentTimeMillis();
    getUser (auth().getAccessToken());

    EXPECT_EQ (auth().getAccessToken(), "fixture-b2");
    EXPECT_GE (memory.snapshot().at ("accessTokenExpiry").getLargeIntValue(), before + 600 * 1000);
}

TEST_F (AuthenticatedRequest, A401ForTheTokenInUseEndsTheSession)
{
    on ("GET", "/users/user", Reply::json (401, "{}"));
    makeSignedInService();

    const auto response = getUser (auth().getAccessToken());

    EXPECT_EQ (response.statusCode, 401);
    const auto state = auth().getState();
    EXPECT_EQ (state.status, AuthState::signedOut);
    EXPECT_EQ (state.message, "Your session expired. Sign in again.");
    EXPECT_EQ (state.messageCode, "sessionExpired");
    EXPECT_FALSE (auth().hasSession());
    EXPECT_TRUE (waitUntil ([this] { return memory.snapshot().empty(); }));
}

TEST_F (AuthenticatedRequest, A401ThatRotatesTheTokenSignsNobodyOut)
{
    on ("GET", "/users/user", Reply::json (401, "{}").withHeader ("x-authorization", "Bearer fixture-fresh"));
    makeSignedInService();

    getUser (auth().getAccessToken());

    EXPECT_EQ (auth().getState().status, AuthState::signedIn);
    EXPECT_EQ (auth().getAccessToken(), "fixture-fresh");
}

TEST_F (AuthenticatedRequest, AnExpiredTokenIsSentByOneThreadAtATimeAndTheOthersUseItsRotation)
{
    seedSession ({}, juce::Time::currentTimeMillis() - 1000);
    onSequence ("GET", "/users/user",
                { Reply::json (200, "{}").withHeader ("x-authorization", "Bearer fixture-rotated-once").withHeader ("x-expires-in", "3600").withDelay (400),
                  Reply::json (200, "{}") });
    makeService();
    ASSERT_EQ (auth().getState().status, AuthState::signedIn);

    std::thread first ([this] { getUser (sessionAccess); });
    ASSERT_TRUE (server.waitForRequests (1, 2000));
    std::thread second ([this] { getUser (sessionAccess); });
    first.join();
    second.join();

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].header ("Authorization"), std::string ("Bearer ") + sessionAccess);
    EXPECT_EQ (requests[1].header ("Authorization"), "Bearer fixture-rotated-once");
}
