#include "AuthService.h"
#include "AccountJson.h"
#include "AccountText.h"
#include "DevicePolling.h"
#include "Pkce.h"

#include "foundation/AddressPolicy.h"
#include "foundation/ApiSettings.h"
#include "foundation/JsonReading.h"
#include "foundation/Log.h"

namespace quill_ark
{

namespace
{
    const char* const clientId = "quillark";


    AuthState failedState (const juce::String& message, const juce::String& code = {})
    {
        AuthState s;
        s.status = AuthState::failed;
        s.message = message;
        s.messageCode = code;
        return s;
    }

    AuthState pollFailure (const api::Response& response, const juce::String& error)
    {
        if (error == "access_denied")
            return failedState ("Sign-in was declined.", "declined");

        if (error == "expired_token")
            return failedState ("The code expired before it was approved. Try again.", "codeExpired");

        if (response.statusCode == 0)
            return failedState ("Lost connection to the server.", "connectionLost");

        return failedState (error.isNotEmpty() ? error : juce::String ("Sign-in failed."));
    }

    /** The token lifetime in whole seconds: "ExpiresIn" when the answer has
        that key at all (null counting as 0), else "expiresIn", else 0; a
        lifetime below 0 counts as 0. */
    juce::int64 readLifetimeSeconds (const juce::var& answer)
    {
        const auto* object = answer.getDynamicObject();

        for (const auto* key : { "ExpiresIn", "expiresIn" })
            if (object != nullptr && object->hasProperty (key))
                return account::readTokenLifetime (answer[key]);

        return 0;
    }

    juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* object = new juce::DynamicObject();

        for (const auto& [key, value] : properties)
            object->setProperty (key, value);

        return juce::var (object);
    }
} // namespace

bool AuthService::signInStopped() const
{
    return signInEpoch.load() != runningSignInEpoch || threadShouldExit();
}

bool AuthService::commitSignIn (const AuthState& fresh)
{
    // The cancel and the end of a session set the flag under the state
    // lock, so no sign-in result lands after either.
    return commit ([&] (AuthState& s)
    {
        if (signInStopped())
            return false;

        s = fresh;
        return true;
    });
}

bool AuthService::waitForSignIn (juce::int64 milliseconds)
{
    // Woken early by any notification (a new job too), so wait again until
    // the time is really up: polls must not come faster than asked.
    const auto until = juce::Time::currentTimeMillis() + milliseconds;

    for (;;)
    {
        if (signInStopped())
            return false;

        const auto remaining = until - juce::Time::currentTimeMillis();

        if (remaining <= 0)
            return true;

        wait ((int) juce::jmin<juce::int64> (remaining, std::numeric_limits<int>::max()));
    }
}

void AuthService::runSignIn()
{
    if (getState().status == AuthState::signedIn)
    {
        if (log::isEnabled (log::debug))
            log::write (log::debug, "auth", "sign-in skipped: already signed in");

        return;
    }

    const auto times = getTiming();
    const auto verifier = pkce::makeCodeVerifier();

    if (verifier.isEmpty())
    {
        if (log::isEnabled (log::error))
            log::write (log::error, "auth", "no secure random bytes for the sign-in's proof key");

        commitSignIn (failedState (signInNotStarted));
        return;
    }

    const auto response = api::post ("/users/device/code",
                                     makeObject ({ { "clientId", clientId },
                                                   { "version", api::getClientVersion() },
                                                   { "codeChallenge", pkce::challengeFor (verifier) } }),
                                     {});

    if (! account::succeeded (response))
    {
        commitSignIn (response.statusCode == 0 ? failedState ("Could not reach the server. Check your connection.", "serverUnreachable")
                                               : failedState (signInNotStarted));
        return;
    }

    const auto& answer = response.json;
    const auto deviceCode = api::getStringProperty (answer, { "deviceCode" });
    const auto userCode = api::getStringProperty (answer, { "userCode" });
    const auto verificationUrl = api::getStringProperty (answer, { "verificationUrl" });

    if (deviceCode.isEmpty() || userCode.isEmpty() || verificationUrl.isEmpty())
    {
        commitSignIn (failedState ("Unexpected response from the server. Fields: " + api::describeKeys (answer)));
        return;
    }

    // The page shows this address and the browser opens it: https only.
    if (! api::isBrowserAddress (verificationUrl))
    {
        commitSignIn (failedState ("The server named a sign-in page that is not a secure address."));
        return;
    }

    const auto now = juce::Time::currentTimeMillis();
    const auto intervalMs = (juce::int64) account::readPollIntervalSeconds (answer) * times.intervalUnitMs;
    const auto expiresAtMs = account::readCodeExpiry (answer, now, times.codeLifetimeMs);

    AuthState pairing;
    pairing.status = AuthState::pairing;
    pairing.userCode = userCode;
    pairing.verificationUrl = verificationUrl;
    pairing.message = "Waiting for approval in your browser";
    pairing.messageCode = "waitingForApproval";

    if (! commitSignIn (pairing) || ! waitForSignIn (times.browserDelayMs))
        return;

    launchUrl (verificationUrl);

    if (const auto tokenAnswer = pollForToken (deviceCode, verifier, intervalMs, expiresAtMs))
        if (acceptToken (*tokenAnswer))
            runRefreshBilling();
}

std::optional<juce::var> AuthService::pollForToken (const juce::String& deviceCode,
                                                    const juce::String& verifier,
                                                    juce::int64 intervalMs,
                                                    juce::int64 expiresAtMs)
{
    const auto times = getTiming();
    const auto fastUntil = juce::Time::currentTimeMillis() + times.fastWindowMs;
    juce::int64 slowDown = 0;

    for (;;)
    {
        if (signInStopped())
            return std::nullopt;

        const auto now = juce::Time::currentTimeMillis();

        if (now > expiresAtMs)
        {
            commitSignIn (failedState ("The code expired before it was approved. Try again.", "codeExpired"));
            return std::nullopt;
        }

        if (! waitForSignIn (account::nextPollDelay (now, fastUntil, times.fastPollMs, intervalMs, slowDown)))
            return std::nullopt;

        const auto response = api::post ("/users/auth/device/token",
                                         makeObject ({ { "deviceCode", deviceCode },
                                                       { "clientId", clientId },
                                                       { "codeVerifier", verifier } }),
                                         {},
                                         api::Reporting::quiet);

        if (account::succeeded (response))
            return response.json;

        const auto error = api::getStringProperty (response.json, { "error" });

        if (error == "authorization_pending")
            continue;

        if (error == "slow_down")
        {
            slowDown += times.slowDownStepMs;
            continue;
        }

        commitSignIn (pollFailure (response, error));
        return std::nullopt;
    }
}

bool AuthService::acceptToken (const juce::var& answer)
{
    const auto access = api::getStringProperty (answer, { "AccessToken", "accessToken", "access_token", "token" });
    const auto refresh = api::getStringProperty (answer, { "RefreshToken", "refreshToken", "refresh_token" });

    if (access.isEmpty())
    {
        commitSignIn (failedState ("Signed in, but no access token was returned. Fields: " + api::describeKeys (answer)));
        return false;
    }

    const auto lifetimeSeconds = readLifetimeSeconds (answer);
    juce::uint64 serial = 0;
    bool adopted = false;

    // Taking the tokens is checked against a cancel in the same step, so a
    // cancel either comes first (and the answer is dropped) or finds the
    // tokens taken. The page keeps showing the pairing until the profile is
    // there: "signedIn" is published once, with it.
    {
        const juce::ScopedLock sl (stateLock);

        if (! signInStopped() && state.status == AuthState::pairing)
        {
            adopted = true;
            accessToken = access;
            refreshToken = refresh;
            accessTokenLifetimeMs = lifetimeSeconds > 0 ? lifetimeSeconds * 1000 : 0;
            accessTokenExpiryMs = lifetimeSeconds > 0 ? juce::Time::currentTimeMillis() + accessTokenLifetimeMs : 0;
            serial = ++sessionSerial;
        }
    }

    if (! adopted)
    {
        if (log::isEnabled (log::info))
            log::write (log::info, "auth", "token answer dropped: the sign-in was stopped");

        return false;
    }

    // Items this answer did not rewrite (an older refresh token, expiry or
    // profile) are removed, so nothing of a previous session survives.
    syncTokensToKeychain (true, true);

    const auto profile = fetchUserProfile (access);
    const auto answered = profile.email.isNotEmpty() || profile.username.isNotEmpty();
    writeProfileItem (answered ? std::optional<UserProfile> (profile) : std::nullopt, serial);

    const auto signedIn = commit ([&] (AuthState& s)
    {
        if (signInStopped() || serial != sessionSerial || s.status != AuthState::pairing)
            return false;

        // The billing refresh that follows is already under way for the page.
        s = AuthState();
        s.status = AuthState::signedIn;
        s.profile = profile;
        s.billingBusy = true;
        s.tokensBusy = true;
        return true;
    });

    if (signedIn)
        return true;

    // Cancelled while the profile was read: the session just taken ends too
    // (unless it ended already), so it cannot come back at the next start.
    // A service that is only shutting down keeps it for the next run.
    bool cancelledWhileHeld = false;

    {
        const juce::ScopedLock sl (stateLock);
        cancelledWhileHeld = serial == sessionSerial && signInEpoch.load() != runningSignInEpoch;
    }

    if (cancelledWhileHeld)
    {
        if (log::isEnabled (log::info))
            log::write (log::info, "auth", "sign-in cancelled while its profile was read: the new session ends");

        clearSession ({}, {});
    }

    return false;
}

} // namespace quill_ark
