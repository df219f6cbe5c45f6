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

void AuthService::restoreSession()
{
    // The constructor runs before anyone else can see the service: no lock.
    keychainAvailable = keychain::isAvailable();
    state.persistent = keychainAvailable;

    if (! keychainAvailable)
    {
        if (log::isEnabled (log::info))
            log::write (log::info, "auth", "keychain unavailable: the session is kept for this run only");
        return;
    }

    accessToken = keychain::retrieve (accessTokenItem);
    refreshToken = keychain::retrieve (refreshTokenItem);
    accessTokenExpiryMs = keychain::retrieve (expiryItem).getLargeIntValue();

    const auto expired = accessTokenExpiryMs >= 1 && juce::Time::currentTimeMillis() >= accessTokenExpiryMs;

    if (log::isEnabled (log::info))
        log::write (log::info, "auth", juce::String ("keychain available, stored token ")
                                           + (accessToken.isEmpty() ? "none" : (expired ? "expired" : "valid")));

    if (accessToken.isNotEmpty())
    {
        // An expired token is renewed by the first request that carries it.
        state.status = AuthState::signedIn;
        state.profile = account::decodeProfile (keychain::retrieve (profileItem));
        sessionSerial = 1;
    }
    else if (refreshToken.isNotEmpty() || expired)
    {
        refreshToken.clear();
        keychain::remove (refreshTokenItem);
        state.message = "Your session expired. Sign in again.";
        state.messageCode = "sessionExpired";
    }
}

void AuthService::syncTokensToKeychain()
{
    // Whoever holds the keychain lock writes what memory holds now, so the
    // last writer always leaves the newest tokens, and a session that ended
    // meanwhile is left to clearSession's removal. Without a keychain at
    // start the page says the session is not kept, and so it is not.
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

    storeOrRemove (accessTokenItem, access);
    storeOrRemove (refreshTokenItem, refresh);
    storeOrRemove (expiryItem, expiry > 0 ? juce::String (expiry) : juce::String());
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
