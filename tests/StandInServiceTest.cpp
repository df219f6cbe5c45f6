// End to end: the real account service against the whole-service stand-in
// (standin/), started as its own program on a free port.

#include "support/AccountFixture.h"
#include "support/StandInProcess.h"

#include "foundation/ApiClient.h"
#include "foundation/FileDownload.h"
#include "services/GenerationService.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class StandInService : public AccountTest
{
protected:
    /** Starts the stand-in, which confirms every sign-in code at once, and
        points the client at it. */
    void startStandIn (const juce::StringArray& extra = {})
    {
        // The balance of 321 is the figure the tests reckon from: it is read back as it is after
        // sign-in, and a run that costs 6 brings it to 315.
        juce::StringArray arguments { "--confirm-sign-in", "--quiet", "--balance", "321" };
        arguments.addArray (extra);
        standIn.emplace (folder.get(), arguments);
        ASSERT_TRUE (standIn->waitUntilListening()) << standIn->output();
        api::setOriginsForTesting (standIn->origin(), standIn->origin());
    }

    void TearDown() override
    {
        // The service goes first, so that it is not left talking to a process that has ended.
        service.reset();
        standIn.reset();
        AccountTest::TearDown();
    }

    AuthState signInAndWait()
    {
        auth().enqueue (AuthService::Job::signIn);
        waitUntil ([this]
        {
            // Being signed in is not enough, because the plans and the balance are still being
            // read while billing is busy. A failure ends the wait at once instead of using up the
            // 20 seconds. After a timeout the state is returned as it stands, so callers have to
            // check its status.
            const auto s = auth().getState();
            return s.status == AuthState::failed || (s.status == AuthState::signedIn && ! s.billingBusy);
        }, 20000);
        return auth().getState();
    }

    /** Submits a run of two instruments with a context clip and a reference
        and waits until the service has finished with it. */
    GenerationState generate (GenerationService& generation)
    {
        const auto clip = folder / "context.wav";
        const auto reference = folder / "reference.flac";
        // Plain text under audio names: 14 * 500 = 7000 bytes here and 16 * 300 = 4800 for the
        // reference. That is enough for an upload, as nothing on this path has to decode them.
        clip.replaceWithText (juce::String::repeatedString ("context audio ", 500));
        reference.replaceWithText (juce::String::repeatedString ("reference audio ", 300));

        GenerationRequest request;
        request.requestId = "page-run-1";
        request.promptMode = "instrument";
        request.bpm = 96.0;
        request.key = "Am";
        request.contextDuration = 4.0;
        request.context.add ({ 1, clip, 4.0, 0.0 });
        request.references.add (reference);
        request.instruments = juce::StringArray { "Drums", "Synth Bass" };

        generation.submit (request);
        EXPECT_TRUE (waitUntil ([&] { return ! generation.isBusy(); }, 20000));
        return generation.getState();
    }

    /** The run the service reads back for the generation's state. */
    juce::var readBack (GenerationService& generation)
    {
        juce::var run;
        generation.recover();
        // The run is stored by the same call that finds it, as taking it a second time might give
        // nothing. The value stays void until the recovery has finished.
        EXPECT_TRUE (waitUntil ([&] { return ! (run = generation.takeRecoveredRun()).isVoid(); }, 20000));
        return run;
    }

    // Empty until startStandIn() is called, which lets each test choose its own arguments.
    std::optional<StandInProcess> standIn;
};
} // namespace

TEST_F (StandInService, SignsInWithTheDeviceCodeAndReadsTheBalance)
{
    startStandIn();
    makeService();

    const auto state = signInAndWait();

    ASSERT_EQ (state.status, AuthState::signedIn) << state.message << "\n" << standIn->output();
    EXPECT_EQ (state.profile.email, "musician@example.org");
    EXPECT_EQ (state.profile.id, "user-local-1");
    EXPECT_DOUBLE_EQ (state.profile.tokenBalance, 321.0);
    EXPECT_EQ (state.plans.size(), 3u);
    EXPECT_EQ (state.topUps.size(), 3u);
    EXPECT_TRUE (state.billingMessage.isEmpty()) << state.billingMessage;
    // The access token has reached the fixture's in-memory store as well as the service's state.
    EXPECT_TRUE (memory.snapshot().count ("accessToken") == 1);
}

TEST_F (StandInService, AnExpiredSessionIsRotatedAndKeepsReadingTheBalance)
{
    startStandIn();
    makeService();
    ASSERT_EQ (signInAndWait().status, AuthState::signedIn) << standIn->output();
    // Kept so that the end of the test can tell a renewed token from the old one.
    const auto before = memory.snapshot().at ("accessToken");

    ASSERT_EQ (standIn->control ("expire-tokens"), 200);
    // Changing the balance from 321 to 77 proves that the later figure was read after the tokens
    // expired and is not left over from sign-in.
    ASSERT_EQ (standIn->control ("user", R"({"tokenBalance":77})"), 200);
    auth().refreshTokens();

    ASSERT_TRUE (waitUntil ([this] { return auth().getState().profile.tokenBalance == 77.0 && ! auth().getState().tokensBusy; }, 20000))
        << standIn->output();
    EXPECT_EQ (auth().getState().status, AuthState::signedIn);
    // The balance could only be read with a new token, and that token must have replaced the
    // stored one.
    EXPECT_NE (memory.snapshot().at ("accessToken"), before);
}

TEST_F (StandInService, AGenerationUploadsItsAudioAndIsAcceptedWithItsStreamAddress)
{
    startStandIn();
    makeService();
    ASSERT_EQ (signInAndWait().status, AuthState::signedIn) << standIn->output();

    GenerationService generation;
    const auto state = generate (generation);
    ASSERT_EQ (state.phase, GenerationState::accepted) << state.message << "\n" << standIn->output();
    EXPECT_TRUE (state.websocketUrl.startsWith ("ws://127.0.0.1:")) << state.websocketUrl;
    EXPECT_TRUE (state.dialog.uuid.isNotEmpty() && state.dialog.requestUuid.isNotEmpty() && state.dialog.sessionUuid.isNotEmpty());

    // The run was charged: 2 stems of 3 tokens each, seen by the balance refresh the run asks for.
    EXPECT_TRUE (waitUntil ([this] { return auth().getState().profile.tokenBalance == 315.0; }, 20000))
        << auth().getState().profile.tokenBalance;

    // The recovered run has to be the one just submitted: its uuid is the request's, and its count
    // of 2 matches the two instruments.
    const auto run = readBack (generation);
    EXPECT_EQ (run["uuid"].toString(), state.dialog.requestUuid);
    EXPECT_EQ ((int) run["requestedCount"], 2);
}

TEST_F (StandInService, TheSecretsOfItsSignedStorageAddressesReachTheLogMasked)
{
    startStandIn();
    makeService();
    ASSERT_EQ (signInAndWait().status, AuthState::signedIn) << standIn->output();
    // Capturing starts after sign-in and at trace level, so that the detailed lines about requests
    // are included.
    LogCapture capture (log::trace);

    // Upload slots come signed; so does the address of a stem, which is then fetched.
    GenerationService generation;
    ASSERT_EQ (generate (generation).phase, GenerationState::accepted) << standIn->output();
    juce::var items;
    // The stems may not be there when the run is first read back, so each pass recovers the run
    // anew until it has items.
    ASSERT_TRUE (waitUntil ([&] { return (items = readBack (generation)["items"]).size() > 0; }, 20000));
    const auto stemUri = items[0][0]["uri"].toString();
    // The var made from this object below shares ownership of it by reference count, so it is not
    // deleted by hand.
    auto* body = new juce::DynamicObject();
    body->setProperty ("uri", stemUri);
    const auto answer = api::post ("/dialogs/dialog/stems/presigned-url", juce::var (body), auth().getAccessToken());
    const auto address = answer.json["url"].toString();
    ASSERT_TRUE (address.contains ("X-Amz-Signature=")) << answer.text;
    // Fetching the stem sends its signed address through the client's logging, which is what the
    // checks below look at.
    ASSERT_TRUE (api::download (address, folder / "stem.wav"));

    // Each secret parameter reached the log, masked; no secret value, as the
    // address wrote it, stands anywhere in it.
    const auto written = capture.text();
    for (const juce::String marker : { "X-Amz-Signature=", "X-Amz-Credential=", "X-Amz-Security-Token=" })
    {
        int seen = 0;
        // Visits every occurrence, going on one character after the last, and counts them in the
        // loop's step. Case is ignored in the search, so a differently written parameter name is
        // checked too.
        for (auto at = written.indexOfIgnoreCase (marker); at >= 0; at = written.indexOfIgnoreCase (at + 1, marker), ++seen)
            EXPECT_EQ (written.substring (at + marker.length(), at + marker.length() + 3), "***")
                << written.substring (at, at + 80);
        // Without this, a log that never mentioned the parameter would pass the loop without a
        // single check.
        EXPECT_GT (seen, 0) << marker << " never reached the log:\n" << written;

        // The value as the address has it, from the marker to the next "&" or to the end.
        const auto value = address.fromFirstOccurrenceOf (marker, false, false).upToFirstOccurrenceOf ("&", false, false);
        // The search below means something only for a value of some length; a very short one could
        // turn up in the log by chance.
        ASSERT_TRUE (value.length() > 8) << marker << " in " << address;
        EXPECT_FALSE (written.contains (value)) << marker;
    }
}
