/*
 * Runs the update checks on a worker thread. Callers only raise atomic request flags and wake the
 * thread; its loop takes each flag and then does the slow network call. What a manifest check
 * finds goes into a state guarded by a lock, and a change message tells listeners to take a copy.
 * The API's refusal is held elsewhere and merged into each copy.
 */
#include "UpdateService.h"
#include "ReleaseManifest.h"

#include "foundation/ApiClient.h"
#include "foundation/BrowserOpener.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

namespace quill_ark
{

namespace
{
constexpr const char* platform = "linux";
constexpr const char* checkFailed = "Update check failed.";

void logLine (log::Level level, const juce::String& message)
{
    if (log::isEnabled (level))
        log::write (level, "update", message);
}

bool isSuccess (int status) { return status >= 200 && status <= 299; }
} // namespace

juce::String UpdateService::manifestUrl()
{
    // Without this test an empty host would give the non-empty text "/quillark/latest.json", and
    // the constructor would take the check as configured.
    const auto assets = api::getAssetBaseUrl();
    return assets.isEmpty() ? juce::String() : assets + "/quillark/latest.json";
}

UpdateService::UpdateService()
    : ServiceThread ("Quillark updates"),
      manifestAddress (manifestUrl())
{
    state.configured = manifestAddress.isNotEmpty();

    if (! state.configured)
        logLine (log::info, "no manifest URL compiled in; only the API will be asked");

    // Seeded before the listener is added, so the first account change with the same token is not
    // taken for a new sign-in.
    hadToken = account->getAccessToken().isNotEmpty();
    askApiRequested = hadToken.load();

    account->addChangeListener (this);
    startForWaitingWork();
}

UpdateService::~UpdateService()
{
    // The listener goes first: an account change arriving after stopService would start the thread
    // again.
    account->removeChangeListener (this);
    stopService();
}

void UpdateService::checkNow (bool byUser)
{
    // Raised before fetchRequested, so the worker that takes the request sees it. A later call
    // with false does not clear it, so folded requests keep the user's mark.
    if (byUser)
        askedByUser = true;

    bool configured = false;

    {
        const juce::ScopedLock sl (lock);
        configured = state.configured;
    }

    if (configured)
    {
        fetchRequested = true;
        startForWaitingWork();
    }
}

UpdateState UpdateService::getState() const
{
    const juce::ScopedLock sl (lock);
    auto copy = state;

    const auto rejection = api::getRejection();
    copy.rejected = rejection.refused;
    copy.minimumVersion = rejection.minimumVersion;
    copy.rejectedMessage = rejection.message;
    return copy;
}

void UpdateService::launchUrl (const juce::String& url)
{
    if (url.isEmpty())
        return;

    logLine (log::info, "opening " + log::abbreviate (log::redact (url), 200));
    api::launchInBrowser (url);
}

void UpdateService::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto has = account->getAccessToken().isNotEmpty();

    // Stores the new value and yields the old one in one step: false then true asks, true then
    // true does not, and true then false rearms the question for the next sign-in.
    const auto had = hadToken.exchange (has);

    // Only a new sign-in asks; token refreshes and other account changes don't.
    if (has && ! had)
    {
        askApiRequested = true;
        startForWaitingWork();
    }
}

void UpdateService::answerWaitingAsFailed()
{
    // A check asked for ends as a failed one. The question to the API has
    // nobody waiting for its answer: it stays asked, for the next start.
    if (fetchRequested.exchange (false))
    {
        askedByUser = false;
        fail (checkFailed);
    }
}

void UpdateService::runService()
{
    while (! threadShouldExit())
    {
        // Each flag is cleared before its work starts, so a request made during the work raises it
        // again and gets another round instead of being lost.
        if (askApiRequested.exchange (false))
            askTheApi();

        if (fetchRequested.exchange (false))
            fetchManifest();

        if (threadShouldExit())
            break;

        wait (-1);
    }
}

void UpdateService::askTheApi()
{
    const auto accessToken = account->getAccessToken();

    if (accessToken.isEmpty())
        return;

    logLine (log::info, "asking the API whether it still serves " + api::getClientVersion());

    // The answer itself is not read: a refusal (412 "client_too_old") is
    // latched by the HTTP client, and getState reports it from there.
    api::get ("/dialogs/app-version/check", accessToken);
}

void UpdateService::fetchManifest()
{
    {
        // Only the running mark and the old failure text change; the version and links of an
        // earlier check stay readable meanwhile.
        const juce::ScopedLock sl (lock);
        state.checking = true;
        state.message = {};
    }

    sendChangeMessage();

    logLine (log::info, askedByUser.exchange (false) ? "checking for updates (asked for)" : "checking for updates");

    const auto response = api::getExternal (manifestAddress);

    // Stopped because the last editor closed: nothing failed, and nobody is
    // left to tell.
    if (response.wasCancelled())
    {
        logLine (log::info, "update check stopped");
        const juce::ScopedLock sl (lock);
        state.checking = false;
        return;
    }

    // Status 0 means no HTTP answer arrived. It would also fail the next test, but with the vaguer
    // message.
    if (response.statusCode == 0)
        return fail ("Could not reach the update server.");

    if (! isSuccess (response.statusCode))
        return fail (checkFailed);

    const auto published = release::readManifest (response.json);

    if (published.versionRefused)
        logLine (log::warn, "the update manifest's version is not a plain version text; ignoring it");

    if (! published.refusedKeys.isEmpty())
        logLine (log::warn, "the update manifest's " + published.refusedKeys.joinIntoString (", ") + " address is not allowed; ignoring it");

    if (published.version.isEmpty())
        return fail ("The update manifest named no version.");

    // Built complete and swapped in under the lock, so readers never see half a result and nothing
    // from an earlier check survives, its failure message included.
    UpdateState fresh;
    fresh.configured = true;
    fresh.checked = true;
    fresh.latestVersion = published.version;
    fresh.releaseDate = published.date;
    fresh.notesUrl = published.notesUrl;
    fresh.webUrl = published.webUrl;

    if (published.hasLinuxBuild)
        fresh.downloadUrl = api::getBaseUrl() + "/dialogs/quillark-download/" + published.version + "/" + platform + "?source=plugin";

    fresh.available = release::compareVersions (api::getClientVersion(), published.version) < 0;

    if (fresh.available && fresh.downloadUrl.isEmpty())
    {
        logLine (log::warn, published.version + " is published but names no " + platform + " download; saying nothing");
        fresh.available = false;
    }

    logLine (log::info, "running " + api::getClientVersion() + ", published " + published.version
                            + (fresh.available ? " - update available" : " - up to date"));

    {
        const juce::ScopedLock sl (lock);
        state = fresh;
    }

    sendChangeMessage();
}

// Leaves the version, links and available flag of an earlier successful check in place, so a
// failed retry does not withdraw a known update.
void UpdateService::fail (const juce::String& message)
{
    logLine (log::warn, message);

    {
        const juce::ScopedLock sl (lock);
        state.checking = false;
        state.checked = true;
        state.message = message;
    }

    sendChangeMessage();
}

} // namespace quill_ark
