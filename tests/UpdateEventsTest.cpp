#include "support/AccountFixture.h"

#include "plugin/RecordingPageView.h"
#include "plugin/UpdateEvents.h"
#include "foundation/RejectionLatch.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
const std::string manifestPath = "/quillark/latest.json";

class UpdateEventsTest : public AccountTest
{
protected:
    void TearDown() override
    {
        events.reset();
        AccountTest::TearDown();
    }

    UpdateEvents& makeEvents()
    {
        events.emplace (view);
        events->registerHandlers();
        return *events;
    }

    /** Plays "checkForUpdates" and waits for the check to end. */
    void checkManifest (const std::string& body)
    {
        server.on ("GET", manifestPath, Reply::json (200, body));
        const auto before = server.requestCount();
        view.dispatch ("checkForUpdates", {});
        EXPECT_TRUE (waitUntil ([&] { return server.requestCount() > before && events->getService().getState().checked
                                             && ! events->getService().getState().checking; }));
    }

    RecordingPageView view;
    std::optional<UpdateEvents> events;
};
} // namespace

TEST_F (UpdateEventsTest, RegistersTheFourUpdateEventsInOrder)
{
    makeEvents();
    EXPECT_EQ (view.getListenerNames(), juce::StringArray ({ "requestUpdate", "checkForUpdates", "downloadUpdate", "openReleaseNotes" }));
}

TEST_F (UpdateEventsTest, RequestUpdateSendsEveryFieldInOrderOnlyWhileVisible)
{
    makeEvents();
    view.dispatch ("requestUpdate", {});

    const auto sent = view.sentNamed ("update");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (juce::JSON::toString (sent[0], true),
               R"({"configured": true, "checking": false, "checked": false, "latestVersion": "", "minimumVersion": "", "releaseDate": "", "notesUrl": "", "downloadUrl": "", "webUrl": "", "available": false, "rejected": false, "rejectedMessage": "", "message": ""})");

    view.visible = false;
    view.dispatch ("requestUpdate", {});
    EXPECT_EQ (view.sentNamed ("update").size(), 1u);
}

TEST_F (UpdateEventsTest, CheckForUpdatesIsAskedForByTheUser)
{
    const LogCapture log;
    makeEvents();
    checkManifest (R"({"version":"1.5.0","date":"2026-12-01","platforms":{"linux":{}}})");

    EXPECT_TRUE (log.contains ("checking for updates (asked for)"));
    const auto state = events->getService().getState();
    EXPECT_TRUE (state.available);
    EXPECT_EQ (state.releaseDate, "2026-12-01");
}

TEST_F (UpdateEventsTest, DownloadAndNotesOpenTheirAddressesInTheBrowser)
{
    struct Case
    {
        const char* what;
        const char* manifest;
        const char* event;
        const char* opened; // "" when nothing opens
    };

    const std::vector<Case> cases {
        { "web page when no download", R"({"version":"1.5.0","web":"https://x.test/release"})", "downloadUpdate", "https://x.test/release" },
        { "release notes", R"({"version":"1.5.0","changelogUrl":"https://x.test/notes"})", "openReleaseNotes", "https://x.test/notes" },
        { "nothing to open", R"({"version":"1.5.0"})", "downloadUpdate", "" },
        { "no notes", R"({"version":"1.5.0","web":"https://x.test/release"})", "openReleaseNotes", "" },
        // The opener takes https only: a plain-http download link (a local
        // service) is refused there.
        { "http download link", R"({"version":"1.5.0","web":"https://x.test/release","platforms":{"linux":{}}})", "downloadUpdate", "" },
    };

    makeEvents();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        openedRecord().deleteFile();
        checkManifest (c.manifest);

        view.dispatch (c.event, {});
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        if (juce::String (c.opened).isEmpty())
        {
            // Give a wrongly started opener the time to show up.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
            EXPECT_TRUE (openedAddresses().isEmpty());
        }
        else
        {
            EXPECT_EQ (waitForOpened (1), juce::StringArray ({ c.opened }));
        }
    }
}

TEST_F (UpdateEventsTest, ARefusalOfThisVersionReachesThePageOncePerWindow)
{
    makeSignedInService();
    on ("GET", "/dialogs/app-version/check", Reply::json (412, R"({"errorCode":"client_too_old","minimumVersion":"1.6.0","error":"This version is no longer supported."})"));
    server.on ("GET", manifestPath, Reply::json (200, R"({"version":"1.6.0","platforms":{"linux":{}}})"));

    makeEvents();
    ASSERT_TRUE (waitUntil ([] { return api::isRejectionSignalled(); }));

    // The editor's timer ticks.
    events->checkRejection();
    ASSERT_EQ (view.sentNamed ("update").size(), 1u);

    const auto first = view.sentNamed ("update").front();
    EXPECT_TRUE ((bool) first["rejected"]);
    EXPECT_EQ (first["minimumVersion"].toString(), "1.6.0");
    EXPECT_EQ (first["rejectedMessage"].toString(), "This version is no longer supported.");
    EXPECT_TRUE (events->hasSentRejection());

    // The refusal also started a manifest check.
    ASSERT_TRUE (server.waitForRequests (2, 5000));
    EXPECT_EQ (server.requests().back().path, manifestPath);

    for (int tick = 0; tick < 3; ++tick)
        events->checkRejection();

    EXPECT_EQ (view.sentNamed ("update").size(), 1u);

    // A new window says it again on its first tick.
    events.reset();
    RecordingPageView otherView;
    UpdateEvents other (otherView);
    other.checkRejection();
    ASSERT_EQ (otherView.sentNamed ("update").size(), 1u);
    EXPECT_TRUE ((bool) otherView.sentNamed ("update").front()["rejected"]);
}
