#include "AuthService.h"
#include "AccountJson.h"

#include "foundation/Log.h"

namespace quill_ark
{

namespace
{
    /** The first of the headers whose trimmed value is not empty. */
    juce::String firstHeader (const juce::StringPairArray& headers, std::initializer_list<const char*> names)
    {
        for (const auto* name : names)
        {
            const auto value = headers.getValue (name, {}).trim();

            if (value.isNotEmpty())
                return value;
        }

        return {};
    }

    /** Keeps a lock entered on demand until the end of the scope. */
    struct HeldLock
    {
        juce::CriticalSection* lock = nullptr;

        ~HeldLock()
        {
            if (lock != nullptr)
                lock->exit();
        }
    };
} // namespace

api::Response AuthService::sendAuthenticated (const api::ApiRequest& request, const juce::String& callerToken)
{
    if (callerToken.isEmpty())
        return api::sendWithTokens (request, {}, {});

    // One request at a time goes out with an expired access token; the
    // others wait for its answer and then use the token it brought.
    HeldLock expiredSend;

    if (accessTokenExpired())
    {
        refreshLock.enter();

        if (accessTokenExpired())
            expiredSend.lock = &refreshLock;
        else
            refreshLock.exit();
    }

    juce::String tokenInUse, refresh;
    juce::uint64 sentInSession = 0;

    {
        const juce::ScopedLock sl (stateLock);
        tokenInUse = accessToken.isNotEmpty() ? accessToken : callerToken;
        refresh = refreshToken;
        sentInSession = sessionSerial;
    }

    const auto response = api::sendWithTokens (request, tokenInUse, refresh);
    adoptRotatedTokens (response.headers, sentInSession);

    if (response.statusCode == 401)
    {
        const juce::ScopedLock rl (refreshLock);
        bool refusedCurrent = false;

        {
            const juce::ScopedLock sl (stateLock);
            refusedCurrent = tokenInUse.isNotEmpty() && tokenInUse == accessToken;
        }

        // A 401 for a token that was replaced meanwhile signs nobody out.
        if (refusedCurrent)
        {
            if (log::isEnabled (log::warn))
                log::write (log::warn, "auth", "the API refused the session; signing out");

            clearSession ("Your session expired. Sign in again.", "sessionExpired");
        }
    }

    return response;
}

void AuthService::adoptRotatedTokens (const juce::StringPairArray& headers, juce::uint64 sentInSession)
{
    auto access = firstHeader (headers, { "x-authorization", "authorization" });
    const auto refresh = firstHeader (headers, { "refresh" });

    if (access.startsWithIgnoreCase ("Bearer "))
        access = access.fromFirstOccurrenceOf (" ", false, false).trim();

    if (access.isEmpty() && refresh.isEmpty())
        return;

    // A header's digits can name any number: held to a lifetime a token can have.
    const auto lifetimeSeconds = account::readTokenLifetime (firstHeader (headers, { "x-expires-in", "ExpiresIn", "expires-in", "expiresIn" }));
    bool adopted = false;

    {
        const juce::ScopedLock sl (stateLock);

        // A session that ended meanwhile is not revived, and tokens rotated
        // for an earlier session never land in the one that followed it.
        if ((accessToken.isNotEmpty() || refreshToken.isNotEmpty()) && sentInSession == sessionSerial)
        {
            adopted = true;

            if (refresh.isNotEmpty())
                refreshToken = refresh;

            if (access.isNotEmpty())
            {
                accessToken = access;

                if (lifetimeSeconds > 0)
                    accessTokenLifetimeMs = lifetimeSeconds * 1000;

                accessTokenExpiryMs = accessTokenLifetimeMs > 0 ? juce::Time::currentTimeMillis() + accessTokenLifetimeMs : 0;
            }
        }
    }

    if (! adopted)
        return;

    syncTokensToKeychain (access.isNotEmpty(), refresh.isNotEmpty());

    if (log::isEnabled (log::info))
        log::write (log::info, "auth", juce::String ("rotated ") + (access.isNotEmpty() ? "access " : "")
                                           + (refresh.isNotEmpty() ? "refresh" : "") + " from response headers");
}

} // namespace quill_ark
