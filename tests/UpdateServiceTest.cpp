#include "support/AccountFixture.h"

#include "services/UpdateService.h"
#include "support/LogCapture.h"
#include "support/ThreadStarts.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
const std::string manifestPath = "/quillark/latest.json";
const std::string checkPath = "/dialogs/app-version/check";

class UpdateServiceTest : public AccountTest
{
protected:
    void TearDown() override
    {
        updates.reset();
        AccountTest::TearDown();
    }

    UpdateService& makeUpdates()
    {
        updates.emplace();
        updates->addChangeListener (&broadcasts);
        return *updates;
    }

    /** Runs one manifest check to its end. */
    UpdateState check (bool byUser = false)
    {
        const auto before = server.requestCount();
        updates->checkNow (byUser);
        EXPECT_TRUE (waitUntil ([&] { return server.requestCount() > before && ! updates->getState().checking; }));
        return updates->getState();
    }

    void answerManifest (Reply reply) { server.on ("GET", manifestPath, std::move (reply)); }

    std::size_t manifestRequests() const
    {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path == manifestPath ? 1u : 0u;
        return n;
    }

    struct Counter final : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    };

    Counter broadcasts;
    std::optional<UpdateService> updates;
};
} // namespace

TEST_F (UpdateServiceTest, AManifestCheckComparesThePublishedVersion)
{
    struct Case
    {
        const char* what;
        Reply reply;
        bool available;
        const char* latest;
        const char* download;
        const char* message;
        const char* logLine;
    };

    const auto link = [] (const char* version)
    {
        return api::getBaseUrl() + "/dialogs/quillark-download/" + version + "/linux?source=plugin";
    };

    const std::vector<Case> cases {
        { "newer with a Linux build", Reply::json (200, R"({"version":"1.5.0","platforms":{"linux":{}}})"), true, "1.5.0", "1.5.0", "", "running 1.4.0, published 1.5.0 - update available" },
        { "newer without one", Reply::json (200, R"({"version":"1.5.0","platforms":{"macos":{}}})"), false, "1.5.0", "", "", "1.5.0 is published but names no linux download; saying nothing" },
        { "same", Reply::json (200, R"({"latest":{"version":"1.4.0+7","platforms":{"linux":{}}}})"), false, "1.4.0+7", "1.4.0+7", "", "published 1.4.0+7 - up to date" },
        { "older", Reply::json (200, R"({"version":"1.3.9","platforms":{"linux":{}}})"), false, "1.3.9", "1.3.9", "", "- up to date" },
        { "pre-release label", Reply::json (200, R"({"version":"2.0.0-beta.1","platforms":{"linux":{}}})"), true, "2.0.0-beta.1", "2.0.0-beta.1", "", "update available" },
        { "not found", Reply::json (404, "{}"), false, "", "", "Update check failed.", "Update check failed." },
        { "unreachable", Reply::json (200, "{}").droppingAfter (0), false, "", "", "Could not reach the update server.", "Could not reach the update server." },
        { "not JSON", Reply::text (200, "<html>", "text/html"), false, "", "", "The update manifest named no version.", "named no version" },
        { "forged version", Reply::json (200, R"({"version":"9.0.0/../../users/user","platforms":{"linux":{}}})"), false, "", "", "The update manifest named no version.", "not a plain version text" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        updates.reset();
        makeUpdates();

        const LogCapture log;
        answerManifest (c.reply);
        const auto state = check();

        EXPECT_TRUE (state.configured);
        EXPECT_TRUE (state.checked);
        EXPECT_FALSE (state.checking);
        EXPECT_EQ (state.available, c.available);
        EXPECT_EQ (state.latestVersion, c.latest);
        EXPECT_EQ (state.downloadUrl, juce::String (c.download).isEmpty() ? juce::String() : link (c.download));
        EXPECT_EQ (state.message, c.message);
        EXPECT_TRUE (log.contains (c.logLine)) << log.text();
    }

    // The manifest is read anonymously from the asset host.
    const auto request = server.requests().back();
    EXPECT_FALSE (request.hasHeader ("Authorization"));
}

TEST_F (UpdateServiceTest, AFailedCheckKeepsTheEarlierResult)
{
    makeUpdates();
    answerManifest (Reply::json (200, R"({"version":"1.5.0","date":"2026-12-01","changelogUrl":"https://x.test/n","platforms":{"linux":{}}})"));
    ASSERT_TRUE (check().available);

    answerManifest (Reply::json (500, "{}"));
    const auto state = check();
    EXPECT_EQ (state.message, "Update check failed.");
    EXPECT_TRUE (state.available);
    EXPECT_EQ (state.latestVersion, "1.5.0");
    EXPECT_EQ (state.releaseDate, "2026-12-01");
    EXPECT_EQ (state.notesUrl, "https://x.test/n");
    EXPECT_GE (broadcasts.count, 2);
}

TEST_F (UpdateServiceTest, ChecksAskedForWhileTheThreadIsBusyFoldIntoOne)
{
    // Signed in: the thread first asks the API, which answers slowly.
    makeSignedInService();
    on ("GET", checkPath, Reply::json (200, "{}").withDelay (300));
    answerManifest (Reply::json (200, R"({"version":"1.4.0"})"));

    const LogCapture log;
    makeUpdates();
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    updates->checkNow (true);
    updates->checkNow (false);
    updates->checkNow (false);
    ASSERT_TRUE (waitUntil ([this] { return updates->getState().checked; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    EXPECT_EQ (manifestRequests(), 1u);
    EXPECT_EQ (countRequests ("GET", checkPath), 1u);
    EXPECT_TRUE (log.contains ("checking for updates (asked for)"));
    EXPECT_EQ (lastRequest ("GET", checkPath)->header ("Authorization"), std::string ("Bearer ") + sessionAccess);
}

TEST_F (UpdateServiceTest, TheApiIsAskedAtEachSignInOnly)
{
    makeService();
    on ("GET", checkPath, Reply::json (200, "{}"));
    makeUpdates();

    // Signed out: nothing to ask.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (countRequests ("GET", checkPath), 0u);

    on ("POST", "/users/device/code", Reply::json (200, R"({"deviceCode":"d","userCode":"U","verificationUrl":"https://example.test/device","interval":1})"));
    on ("POST", "/users/auth/device/token", Reply::json (200, R"({"token":"fresh-access-token-1"})"));
    answerBillingReads();
    auth().enqueue (AuthService::Job::signIn);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", checkPath) == 1; }));
    EXPECT_EQ (lastRequest ("GET", checkPath)->header ("Authorization"), "Bearer fresh-access-token-1");

    // Later account changes of the same session ask nothing.
    ASSERT_TRUE (waitForBilling());
    auth().refreshBilling();
    ASSERT_TRUE (waitForBilling());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (countRequests ("GET", checkPath), 1u);
}

TEST_F (UpdateServiceTest, ARefusalOfThisVersionShowsInTheStateEvenAfterAGoodCheck)
{
    makeSignedInService();
    on ("GET", checkPath, Reply::json (412, R"({"errorCode":"client_too_old","minimumVersion":"1.6.0","error":"Please update Quillark."})"));
    answerManifest (Reply::json (200, R"({"version":"1.6.0","platforms":{"linux":{}}})"));

    makeUpdates();
    ASSERT_TRUE (waitUntil ([] { return api::isRejectionSignalled(); }));

    const auto state = check();
    EXPECT_TRUE (state.rejected);
    EXPECT_EQ (state.minimumVersion, "1.6.0");
    EXPECT_EQ (state.rejectedMessage, "Please update Quillark.");
    EXPECT_TRUE (state.available);
    EXPECT_TRUE (state.message.isEmpty());
}

TEST_F (UpdateServiceTest, WithoutAManifestAddressOnlyTheApiIsAsked)
{
    api::setOriginsForTesting (server.origin(), "");
    const LogCapture log;
    makeUpdates();

    updates->checkNow (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    EXPECT_FALSE (updates->getState().configured);
    EXPECT_FALSE (updates->getState().checked);
    EXPECT_EQ (server.requestCount(), 0u);
    EXPECT_TRUE (log.contains ("no manifest URL compiled in; only the API will be asked"));
}

TEST_F (UpdateServiceTest, StoppingTheServiceCancelsTheCheckInFlight)
{
    answerManifest (Reply::json (200, "{}").hangingAfterHeaders());
    makeUpdates();
    LogCapture log (log::debug);
    updates->checkNow (false);
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    updates.reset();
    EXPECT_EQ (server.requestCount(), 1u);

    // A stop is no failure: said as such, never as the server being away.
    EXPECT_TRUE (log.contains ("update check stopped")) << log.text();
    EXPECT_FALSE (log.contains ("Could not reach")) << log.text();
    EXPECT_FALSE (log.contains ("unreachable")) << log.text();
}

TEST_F (UpdateServiceTest, WithoutAThreadACheckEndsAsFailedAndTheNextCheckRunsIt)
{
    // Signed in, so the service also has a question for the API.
    makeSignedInService();
    on ("GET", checkPath, Reply::json (200, "{}"));
    answerManifest (Reply::json (200, R"({"version":"1.5.0","platforms":{"linux":{}}})"));
    const LogCapture log;

    {
        const ScopedThreadStartsFail noThreads;
        makeUpdates();
        updates->checkNow (true);
    }

    // As a check that failed: the page is told, and waits for nothing.
    const auto failed = updates->getState();
    EXPECT_TRUE (failed.checked);
    EXPECT_FALSE (failed.checking);
    EXPECT_EQ (failed.message, "Update check failed.");
    EXPECT_TRUE (waitUntil ([this] { return broadcasts.count > 0; }));
    EXPECT_EQ (server.requestCount(), 0u);
    EXPECT_EQ (log.count ("could not start the thread \"Quillark updates\""), 2);

    // With a thread to be had, the next check runs, and the API gets the
    // question the sign-in left.
    updates->checkNow (false);
    ASSERT_TRUE (waitUntil ([this]
    {
        const auto state = updates->getState();
        return state.latestVersion == "1.5.0" && ! state.checking;
    }));
    EXPECT_TRUE (updates->getState().message.isEmpty());
    EXPECT_TRUE (waitUntil ([this] { return countRequests ("GET", checkPath) == 1; }));
    EXPECT_EQ (manifestRequests(), 1u);
}
