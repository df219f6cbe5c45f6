/*
 * Shows a newly chosen language at once and saves it to the server afterwards. chooseLanguage
 * publishes the id and queues a save; runSaveLanguage sends it, then confirms the choice or rolls
 * it back. pendingLanguage holds the choice awaiting its answer and confirmedLanguage the one to
 * return to. Refreshes and keychain writes read this pair too, so it is touched only under the
 * state lock or inside commit.
 */
#include "AuthService.h"
#include "AccountText.h"

#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

namespace quill_ark
{

namespace
{
    void logLine (log::Level level, const juce::String& message)
    {
        if (log::isEnabled (level))
            log::write (level, "auth", message);
    }
} // namespace

const juce::StringArray& AuthService::knownLanguages()
{
    static const juce::StringArray ids { "en", "ko" };
    return ids;
}

void AuthService::chooseLanguage (const juce::String& languageId)
{
    if (languageId.isEmpty())
        return;

    // The comparison is case-sensitive, so "KO" is ignored.
    if (! knownLanguages().contains (languageId))
    {
        logLine (log::warn, "ignoring an unknown language id: " + log::abbreviate (languageId, 16));
        return;
    }

    const auto shown = commit ([&] (AuthState& s)
    {
        if (s.profile.languageId == languageId)
            return false;

        // Only the first unsaved choice records the fallback. Going from en to ko and back to en
        // before any answer keeps en here, never the unsaved ko.
        if (pendingLanguage.isEmpty())
            confirmedLanguage = s.profile.languageId;

        pendingLanguage = languageId;
        s.profile.languageId = languageId;
        return true;
    });

    // enqueue refuses when nobody is signed in. The rollback then clears the pending pair but
    // leaves the displayed id, since undoLanguageChoiceLocked restores it only for a signed-in
    // session.
    if (shown && ! enqueue (Job::saveLanguage, languageId))
        rollBackLanguage (languageId);
}

void AuthService::runSaveLanguage()
{
    const auto context = takeJobContext();
    const auto& languageId = context.firstArgument;
    const auto profileId = context.state.profile.id;

    if (context.token.isEmpty() || profileId.isEmpty())
    {
        logLine (log::warn, "language not saved: no session to save it against");
        rollBackLanguage (languageId);
        return;
    }

    // The id comes from the service and the keychain: it names one path
    // segment and nothing else.
    if (! account::isUsablePathSegment (profileId))
    {
        logLine (log::warn, "language not saved: the profile id cannot stand in an address");
        rollBackLanguage (languageId);
        return;
    }

    // The juce::var built below takes a counted reference to this object, so it needs no delete.
    auto* body = new juce::DynamicObject();
    body->setProperty ("languageId", languageId);
    const auto response = api::putJson ("/users/user/" + account::percentEncode (profileId), juce::var (body), context.token);

    if (! account::succeeded (response))
    {
        logLine (log::warn, "language not saved: " + account::describeHttpFailure (response, "PUT /users/user"));
        rollBackLanguage (languageId);
        return;
    }

    bool newerChoice = false;

    {
        const juce::ScopedLock sl (stateLock);

        // If ko was sent and en chosen meanwhile, the server now holds ko: that becomes the
        // fallback while en stays on display.
        if (pendingLanguage != languageId)
        {
            // The newer choice's own save decides what is shown.
            confirmedLanguage = languageId;
            newerChoice = true;
        }
        else
        {
            // Cleared before the profile is stored, because writeProfileItem swaps in
            // confirmedLanguage while a choice is pending.
            pendingLanguage.clear();
            confirmedLanguage.clear();
        }
    }

    if (newerChoice)
        return logLine (log::info, "language saved, but a newer choice is already in flight");

    AuthState committed;
    const auto published = commit ([&] (AuthState& s)
    {
        if (s.status != AuthState::signedIn || s.profile.id != profileId || sessionSerial != context.serial)
            return false;

        s.profile.languageId = languageId;
        committed = s;
        return true;
    });

    if (published)
        storeProfile (committed.profile, context.serial);
    else
        logLine (log::info, "language saved, but the session changed while it was in flight");
}

// The caller must hold the state lock. True means the earlier language is back in s and should be
// published. False means either that a newer choice took over and nothing was touched, or that the
// pair was cleared with nothing to restore on display.
bool AuthService::undoLanguageChoiceLocked (AuthState& s, const juce::String& languageId)
{
    if (pendingLanguage != languageId)
        return false;

    const auto restore = confirmedLanguage;
    pendingLanguage.clear();
    confirmedLanguage.clear();

    if (s.status != AuthState::signedIn || s.profile.languageId != languageId)
        return false;

    s.profile.languageId = restore;
    return true;
}

void AuthService::rollBackLanguage (const juce::String& languageId)
{
    juce::uint64 serial = 0;
    AuthState committed;
    const auto restored = commit ([&] (AuthState& s)
    {
        if (! undoLanguageChoiceLocked (s, languageId))
            return false;

        // Taken in the same commit as the profile, so the pair handed to storeProfile belongs to
        // one session.
        serial = sessionSerial;
        committed = s;
        return true;
    });

    if (restored)
        storeProfile (committed.profile, serial);
}

} // namespace quill_ark
