#include "AuthService.h"
#include "AccountJson.h"

#include "foundation/Keychain.h"
#include "foundation/Log.h"

namespace quill_ark
{

namespace
{
    const char* const accessTokenItem = "accessToken";
    const char* const refreshTokenItem = "refreshToken";
    const char* const expiryItem = "accessTokenExpiry";
    const char* const profileItem = "profile";

    void storeOrRemove (const char* account, const juce::String& value)
    {
        if (value.isNotEmpty())
            keychain::store (account, value);
        else
            keychain::remove (account);
    }
} // namespace

void AuthService::loadStoredSession()
{
    {
        const juce::ScopedLock sl (stateLock);

        if (sessionLoadStarted)
            return;

        sessionLoadStarted = true;
    }

    restoreSession();
}

void AuthService::restoreSession()
{
    // The items are read outside the state lock (a keychain may wait on an
    // unlock prompt); the keychain lock keeps writers out meanwhile.
    const juce::ScopedLock kl (keychainLock);
    keychainAvailable = keychain::isAvailable();

    if (! keychainAvailable)
    {
        if (log::isEnabled (log::info))
            log::write (log::info, "auth", "keychain unavailable: the session is kept for this run only");

        commit ([] (AuthState&) { return true; });
        return;
    }

    const auto access = keychain::retrieve (accessTokenItem);
    const auto refresh = keychain::retrieve (refreshTokenItem);
    const auto expiryMs = keychain::retrieve (expiryItem).getLargeIntValue();
    const auto profileText = access.isNotEmpty() ? keychain::retrieve (profileItem) : juce::String();
    const auto expired = expiryMs >= 1 && juce::Time::currentTimeMillis() >= expiryMs;
    const auto orphaned = access.isEmpty() && (refresh.isNotEmpty() || expired);

    if (log::isEnabled (log::info))
        log::write (log::info, "auth", juce::String ("keychain available, stored token ")
                                           + (access.isEmpty() ? "none" : (expired ? "expired" : "valid")));

    if (orphaned)
        keychain::remove (refreshTokenItem);

    commit ([&] (AuthState& s)
    {
        // A sign-in begun before the read is newer than what was stored.
        if (s.status != AuthState::signedOut || sessionSerial != 0)
            return true;

        if (access.isNotEmpty())
        {
            // An expired token is renewed by the first request that carries it.
            accessToken = access;
            refreshToken = refresh;
            accessTokenExpiryMs = expiryMs;
            sessionSerial = 1;
            s.status = AuthState::signedIn;
            s.profile = account::decodeProfile (profileText);
        }
        else if (orphaned)
        {
            s.message = "Your session expired. Sign in again.";
            s.messageCode = "sessionExpired";
        }

        return true;
    });
}

void AuthService::syncTokensToKeychain (bool accessItems, bool refreshItem)
{
    // Whoever holds the keychain lock writes what memory holds now, so the
    // last writer always leaves the newest tokens, and a session that ended
    // meanwhile is left to clearSession's removal. Only the items asked for
    // are written: a token memory lacks (a keychain read that failed at
    // start) must not remove the one stored. Without a keychain at start the
    // page says the session is not kept, and so it is not.
    if (! keychainAvailable)
        return;

    const juce::ScopedLock kl (keychainLock);
    juce::String access, refresh;
    juce::int64 expiry = 0;

    {
        const juce::ScopedLock sl (stateLock);
        access = accessToken;
        refresh = refreshToken;
        expiry = accessTokenExpiryMs;
    }

    if (access.isEmpty() && refresh.isEmpty())
        return;

    if (accessItems)
    {
        storeOrRemove (accessTokenItem, access);
        storeOrRemove (expiryItem, expiry > 0 ? juce::String (expiry) : juce::String());
    }

    if (refreshItem)
        storeOrRemove (refreshTokenItem, refresh);
}

void AuthService::writeProfileItem (const std::optional<UserProfile>& profile, juce::uint64 serial)
{
    if (! keychainAvailable)
        return;

    const juce::ScopedLock kl (keychainLock);
    std::optional<UserProfile> toStore = profile;

    {
        const juce::ScopedLock sl (stateLock);

        // A profile read for a session that has ended since must not come
        // back for the next user.
        if (serial != sessionSerial || accessToken.isEmpty())
            return;

        // The keychain keeps the last language the server accepted.
        if (toStore.has_value() && pendingLanguage.isNotEmpty())
            toStore->languageId = confirmedLanguage;
    }

    if (toStore.has_value())
        keychain::store (profileItem, account::encodeProfile (*toStore));
    else
        keychain::remove (profileItem);
}

bool AuthService::takeRemovalSerial (juce::uint64& serial) const
{
    const juce::ScopedLock sl (stateLock);
    serial = removalSerial;

    // A session begun since has rewritten every item (tokens, expiry and
    // profile) when it was accepted, so nothing of the ended one is left,
    // and its own items must stay.
    return removalPending && sessionSerial == removalSerial;
}

void AuthService::removeEndedSessionItems()
{
    const juce::ScopedLock kl (keychainLock);
    juce::uint64 serial = 0;

    if (takeRemovalSerial (serial))
        for (const auto* item : { accessTokenItem, refreshTokenItem, profileItem, expiryItem })
            keychain::remove (item);

    // A removal the stopping worker broke off is left for the destructor.
    if (juce::Thread::getCurrentThread() == this && threadShouldExit())
        return;

    const juce::ScopedLock sl (stateLock);

    if (removalSerial == serial)
        removalPending = false;
}

} // namespace quill_ark
