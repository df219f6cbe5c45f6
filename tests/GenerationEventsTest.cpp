/*
 * The tests act on the page fixture's events object, by direct calls or through messages
 * dispatched to the view, and compare two results: the records in workspace.clips and the messages
 * gathered in view.sent. A stem's uri ties a download, its clip, its entry in the kept index and
 * the message to the page together. Work handed to the message loop or a thread shows only after
 * pumping, so those tests wait with pumpUntil, while the others check straight after the call.
 * Tests that count messages of one step clear view.sent before it.
 */
#include "services/KeptDownloads.h"
#include "services/KeptIndexStore.h"
#include "support/GenerationPage.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::GenerationPage;

/** Calls back on every change broadcast, as the editor's listener does. */
struct BroadcastRelay final : juce::ChangeListener
{
    // Has to be set before the first broadcast arrives, because calling an empty std::function
    // throws std::bad_function_call.
    std::function<void()> onChange;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { onChange(); }
};

// The uri decides whether a result is new. The second completion brings another file for a uri
// that already has a ready clip, so the list keeps one clip with the first file, and the page is
// told twice about the same id.
TEST_F (GenerationPage, ASecondCompletionOfAReadyUriOnlySendsItsClipAgain)
{
    const auto file = wav ("stem");
    // Cleared before the two calls, so that the check below speaks of them and not of the set-up.
    workspace.clipsChanged = false;

    events->addGeneratedClip ({ "s3://stems/a", "stem-a", "S", "R" }, { file, {} });
    events->addGeneratedClip ({ "s3://stems/a", "stem-a", "S", "R" }, { wav ("stem-again"), {} });

    ASSERT_EQ (workspace.clips.size(), 1u);
    const auto& clip = workspace.clips.front();
    EXPECT_TRUE (clip.generated);
    EXPECT_EQ (clip.source, "Generated");
    EXPECT_EQ (clip.tag, "s3://stems/a");
    EXPECT_EQ (clip.setName, "stem-a");
    EXPECT_EQ (clip.file, file);
    EXPECT_FALSE (workspace.clipsChanged) << "a result starts no key detection";

    const auto announced = sent ("generatedClips");
    ASSERT_EQ (announced.size(), 2u);

    for (const auto& payload : announced)
    {
        EXPECT_EQ (payload["uri"].toString(), "s3://stems/a");
        EXPECT_EQ ((int) payload["id"], clip.id);
        EXPECT_TRUE ((bool) payload["ready"]);
        EXPECT_EQ ((double) payload["sampleRate"], 48000.0);
        EXPECT_EQ ((int) payload["channels"], 1);
        // At 48000 samples a second, 0.1 seconds are 4800 frames of the single channel.
        EXPECT_DOUBLE_EQ ((double) payload["durationSeconds"], 0.1);
        EXPECT_EQ (payload["audioUrl"].toString(), "quill://clip-audio/" + juce::String (clip.id) + ".wav");
    }
}

TEST_F (GenerationPage, AFailedDownloadIsARecordWithIdZeroAndItsErrorOrTheDefaultMessage)
{
    struct Case { StemDownloader::Download download; juce::String status; };
    // The first case has an error and no file, the second a path at which no file was written, the
    // third neither. An error text of the download's own is passed on, and the other two fall back
    // to the default message.
    const Case cases[] = {
        { { {}, "The stem's address has expired" }, "The stem's address has expired" },
        { { home / "never-written.wav", {} }, "Could not download this variation" },
        { { {}, {} }, "Could not download this variation" },
    };

    for (const auto& c : cases)
    {
        // Emptied for each case, so that the first message found below belongs to this download.
        // If none was sent, at (0) throws and the test fails.
        view.sent.clear();
        events->addGeneratedClip ({ "s3://stems/b", "stem-b", {}, {} }, c.download);

        // A failure appends its record, so the newest one is at the back. It is copied here rather
        // than referred to.
        const auto record = workspace.clips.back();
        EXPECT_EQ (record.id, 0);
        EXPECT_FALSE (record.ready);
        EXPECT_TRUE (record.generated);
        EXPECT_EQ (record.inspectionAttempts, 40);
        // Holds for the second case too: a path that leads to no file is not kept in the record.
        EXPECT_EQ (record.file, juce::File());
        EXPECT_EQ (record.setName, "stem-b");

        const auto payload = sent ("generatedClips").at (0);
        EXPECT_EQ ((int) payload["id"], 0);
        EXPECT_FALSE ((bool) payload["ready"]);
        EXPECT_EQ (payload["status"].toString(), c.status);
        EXPECT_EQ (payload["uri"].toString(), "s3://stems/b");
    }

    // Every failure leaves a record of its own; a later success adds the clip.
    EXPECT_EQ (workspace.clips.size(), 3u);
    // The uri is the one that failed three times. None of those records is turned into the clip,
    // so the list grows from 3 to 4.
    events->addGeneratedClip ({ "s3://stems/b", "stem-b", {}, {} }, { wav ("b"), {} });
    ASSERT_EQ (workspace.clips.size(), 4u);
    EXPECT_TRUE (workspace.clips.back().ready);
}

// Sending again walks one list that holds both stems and mixdowns, so the two message kinds come
// out interleaved as they were added. The failed u1 is sent as well and keeps its place, while the
// context clip, first in the list, gives no message.
TEST_F (GenerationPage, GeneratedClipsAreSentAgainInListOrderAndContextClipsAreSkipped)
{
    clips.addClipNow (wav ("context"), "Audio file", 0.0);
    events->addGeneratedClip ({ "u1", "1", {}, {} }, { {}, "failed" });
    ASSERT_TRUE (generated_results::addMixdownClip (workspace, clips.adder(), wav ("mix1"), 1.5, "req-1").has_value());
    events->addGeneratedClip ({ "u2", "2", {}, {} }, { wav ("two"), {} });
    ASSERT_TRUE (generated_results::addMixdownClip (workspace, clips.adder(), wav ("mix2"), 0.0, "req-2").has_value());
    events->addGeneratedClip ({ "u3", "3", {}, {} }, { wav ("three"), {} });
    // Adding the clips already sent messages, which would otherwise stand in front of those being
    // compared.
    view.sent.clear();

    events->sendGeneratedClips();

    juce::StringArray order;
    // Mixdowns are told apart by their request id and stems by their uri. Joined into one string,
    // a single comparison covers the kind, the order and the number of messages.
    for (const auto& s : view.sent)
        order.add (s.name + ":" + (s.name == "contextMixdown" ? s.payload["requestId"].toString() : s.payload["uri"].toString()));

    EXPECT_EQ (order.joinIntoString (" "),
               "generatedClips:u1 contextMixdown:req-1 generatedClips:u2 contextMixdown:req-2 generatedClips:u3");

    // The first mixdown message is that of req-1, which was added with a start of 1.5 seconds.
    const auto mix = sent ("contextMixdown").at (0);
    EXPECT_EQ (mix["name"].toString(), "mix1");
    EXPECT_EQ (mix["path"].toString(), (home / "mix1.wav").getFullPathName());
    EXPECT_EQ (mix["source"].toString(), "Context mix");
    EXPECT_DOUBLE_EQ ((double) mix["startSeconds"], 1.5);
    EXPECT_FALSE ((bool) mix["trimmed"]);
    EXPECT_TRUE ((bool) mix["ready"]);
}

TEST_F (GenerationPage, AKeptFileThatCannotBeReadIsDroppedAndForgotten)
{
    // The file exists and has an audio suffix, but its content is plain text, so it fails when it
    // is read and not when it is looked up.
    const auto unreadable = home / "kept-notes.wav";
    unreadable.replaceWithText ("not audio");
    KeptDownloads::remember ("s3://stems/kept", unreadable);
    // Shows that the entry is in the index to begin with. Without this, the later check for an
    // empty file would also pass if nothing had ever been remembered.
    ASSERT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "s3://stems/kept"), unreadable);

    testing::LogCapture log;
    EXPECT_FALSE (events->adoptKeptClip ("s3://stems/kept", unreadable));

    EXPECT_TRUE (workspace.clips.empty());
    // For a uri that is not in the index, findIn gives a default juce::File, which is how the test
    // sees that the entry is gone.
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "s3://stems/kept"), juce::File());
    EXPECT_TRUE (log.contains ("dropping unreadable " + unreadable.getFullPathName()));
    ASSERT_EQ (sent ("generatedClips").size(), 1u) << "the page heard of the clip before it was dropped";
    // The one message went out while the clip was still unread, hence not ready. The drop itself
    // adds no second message.
    EXPECT_FALSE ((bool) sent ("generatedClips").at (0)["ready"]);
}

// The result is true both when a ready clip is already there and when the kept file becomes a new
// one. The list size tells them apart: it stays at 1 for the first uri and grows to 2 for the
// second.
TEST_F (GenerationPage, AKeptFileOfAUriWithAReadyClipAddsNothing)
{
    events->addGeneratedClip ({ "s3://stems/c", "c", {}, {} }, { wav ("c"), {} });

    EXPECT_TRUE (events->adoptKeptClip ("s3://stems/c", wav ("c-kept")));
    EXPECT_EQ (workspace.clips.size(), 1u);

    EXPECT_TRUE (events->adoptKeptClip ("s3://stems/d", wav ("d-kept")));
    ASSERT_EQ (workspace.clips.size(), 2u);
    EXPECT_TRUE (workspace.clips.back().ready);
    // Adoption is given a uri and a file but no stem name, so the set name stays empty.
    EXPECT_EQ (workspace.clips.back().setName, "");
}

// One uri can have a ready clip and a later failed record at the same time. Adoption has to go by
// the ready one: a lookup that stopped at the newest record would meet the failure and not see
// that the stem is already there.
TEST_F (GenerationPage, AKeptFileOfAReadyUriIsKeptAfterAFailedDownloadOfThatUri)
{
    const auto kept = wav ("f-kept");
    KeptDownloads::remember ("s3://stems/f", kept);
    events->addGeneratedClip ({ "s3://stems/f", "f", {}, {} }, { wav ("f"), {} });
    events->addGeneratedClip ({ "s3://stems/f", "f", {}, {} }, { {}, "No answer from the server" });
    // Both records must exist before the adoption, the ready one in front and the failed one
    // behind it, or the case under test would not arise.
    ASSERT_EQ (workspace.clips.size(), 2u);
    testing::LogCapture log;

    EXPECT_TRUE (events->adoptKeptClip ("s3://stems/f", kept));

    EXPECT_EQ (workspace.clips.size(), 2u) << "neither clip is touched";
    EXPECT_TRUE (workspace.clips.front().ready);
    // Id 0 marks the failed record, which is still the last one.
    EXPECT_EQ (workspace.clips.back().id, 0);
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "s3://stems/f"), kept);
    EXPECT_FALSE (log.contains ("dropping unreadable")) << log.text();
}

TEST_F (GenerationPage, DownloadStemsAdoptsKeptStemsInsteadOfQueueingThem)
{
    const auto kept = wav ("kept-e");
    KeptDownloads::remember ("s3://stems/e", kept);

    // The two stems are the same, so the first adds the clip and the second only announces it
    // again: one clip, two messages. No message loop runs between this call and the checks, so
    // with an index that is up to date the adoption is done when dispatch returns.
    view.dispatch ("downloadStems", juce::JSON::parse (R"({"sessionUuid":"","requestUuid":"R","stems":[{"uri":"s3://stems/e","id":"e"},{"uri":"s3://stems/e","id":"e"}]})"));

    // The repeated uri is adopted again and finds the clip already there.
    ASSERT_EQ (workspace.clips.size(), 1u);
    EXPECT_EQ (workspace.clips.front().file, kept);
    ASSERT_EQ (sent ("generatedClips").size(), 2u);

    for (const auto& payload : sent ("generatedClips"))
    {
        EXPECT_TRUE ((bool) payload["ready"]);
        EXPECT_EQ ((int) payload["id"], workspace.clips.front().id);
    }

    // Nothing was queued, so no download finishes later.
    juce::Array<StemDownloader::Completion> completions;
    processor.stemDownloader.takeCompletions (completions);
    EXPECT_TRUE (completions.isEmpty());
}

TEST_F (GenerationPage, DownloadStemsWaitsForTheIndexAnotherProcessChangedToBeReadAgain)
{
    // Another process keeps a stem: the batch is read once the worker read
    // the changed index, and then adopts it.
    const auto otherProcessKeeps = [] (const juce::String& uri, const juce::File& file)
    {
        // Folded before the call returns, as that process would: nothing of
        // it is left to this process's worker once the test is over.
        std::make_shared<KeptIndexStore> (KeptDownloads::indexFile())->change ({ uri, file.getFullPathName() }, KeptIndexStore::Fold::now);
    };

    // The entry is written through a separate store on the same index file, so what this process
    // has read of the index is now behind the file.
    otherProcessKeeps ("s3://stems/g", wav ("kept-g"));
    view.dispatch ("downloadStems", juce::JSON::parse (R"({"sessionUuid":"","requestUuid":"R","stems":[{"uri":"s3://stems/g","id":"g"}]})"));

    // Unlike a batch met by an index that is up to date, this one is finished from the message
    // loop, so the clip has to be waited for.
    ASSERT_TRUE (testing::pumpUntil ([&] { return workspace.clips.size() == 1; }));
    EXPECT_EQ (workspace.clips.front().file, home / "kept-g.wav");

    // An editor that closes while the index is read adopts nothing later.
    otherProcessKeeps ("s3://stems/h", wav ("kept-h"));
    view.dispatch ("downloadStems", juce::JSON::parse (R"({"sessionUuid":"","requestUuid":"R","stems":[{"uri":"s3://stems/h","id":"h"}]})"));
    // The events object goes before the loop is pumped again, while the batch for the second stem
    // is still waiting for the index.
    events.reset();

    bool readAgain = false;
    // Asked for after the batch, this callback shows when the changed index has been read. Only
    // then does a count of 1 mean that nothing was adopted, rather than that it was too early to
    // tell.
    KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& index) { readAgain = index.contains ("s3://stems/h"); });
    ASSERT_TRUE (testing::pumpUntil ([&] { return readAgain; }));
    EXPECT_EQ (workspace.clips.size(), 1u);
}

TEST_F (GenerationPage, TheGenerationPayloadNamesThePhaseAndAnUnknownPhaseReadsIdle)
{
    GenerationState state;
    state.requestId = "req-9";
    state.websocketUrl = "wss://example.invalid/run";
    state.dialog = { "D", "Q", "S" };
    state.message = "Uploading 1 of 2";
    state.httpStatus = 409;
    state.melodyName = "tune.mid";

    struct Case { int phase; const char* status; };
    // The phases are plain numbers, so values outside the enumeration can be tried too: 7 and -1
    // both read idle.
    for (const auto c : { Case { 0, "idle" }, Case { 1, "submitting" }, Case { 2, "accepted" }, Case { 3, "failed" }, Case { 7, "idle" }, Case { -1, "idle" } })
    {
        state.phase = (GenerationState::Phase) c.phase;
        const auto payload = generated_results::generationPayload (state);

        EXPECT_EQ (payload["status"].toString(), c.status) << c.phase;
        // The status differs from case to case and is the first key, so the text is compared from
        // behind the first comma. That is why the expected text starts with a blank. The dialog
        // values D, Q and S come out as uuid, requestUuid and sessionUuid.
        EXPECT_EQ (juce::JSON::toString (payload, true).fromFirstOccurrenceOf (",", false, false),
                   R"( "requestId": "req-9", "websocketUrl": "wss://example.invalid/run", "message": "Uploading 1 of 2", )"
                   R"("httpStatus": 409, "melody": "tune.mid", "dialog": {"uuid": "D", "requestUuid": "Q", "sessionUuid": "S"}})");
    }
}

TEST_F (GenerationPage, APreparationEndingInAnExceptionIsLoggedAndAnsweredAsAFailedGeneration)
{
    // The hook throws while the run is being prepared. The exception must not reach the caller,
    // and the page still needs an answer that names its request, or it would go on waiting.
    onSubmit = [] { throw std::bad_alloc(); };
    const testing::LogCapture log (log::error);

    EXPECT_NO_THROW (generate (R"({"requestId": "req-9"})"));

    const auto answers = sent ("generation");
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["status"].toString(), "failed");
    EXPECT_EQ (answers[0]["requestId"].toString(), "req-9");
    EXPECT_EQ (answers[0]["message"].toString(), GenerationEvents::preparationFailedMessage);
    // No server answer was involved, so there is no HTTP status to report.
    EXPECT_EQ ((int) answers[0]["httpStatus"], 0);
    EXPECT_TRUE (log.contains ("preparing a run failed: std::bad_alloc"));
}

TEST_F (GenerationPage, AGenerateWithoutAThreadToPrepareItOnIsLoggedAndAnsweredAsAFailedGeneration)
{
    const testing::LogCapture log (log::error);

    {
        // The inner block limits the failing thread starts to this one dispatch. The guard is gone
        // before the wait below and before the second run, which needs a thread.
        const testing::ScopedThreadStartsFail noThreads;
        view.dispatch ("generate", juce::JSON::parse (R"({"requestId": "req-4"})"));
    }

    ASSERT_TRUE (testing::pumpUntil ([this] { return ! sent ("generation").empty(); }));
    const auto answers = sent ("generation");
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["status"].toString(), "failed");
    EXPECT_EQ (answers[0]["requestId"].toString(), "req-4");
    EXPECT_EQ (answers[0]["message"].toString(), GenerationEvents::preparationFailedMessage);
    // The failed start must also end the preparing state, and nothing may have been submitted.
    EXPECT_FALSE (events->isPreparing());
    EXPECT_TRUE (submitted.empty());
    EXPECT_TRUE (log.contains ("could not start the thread \"Quillark run preparation\""));

    // With a thread to be had again, the next run is prepared and sent.
    generate (R"({"requestId": "req-5"})");
    ASSERT_EQ (submitted.size(), 1u);
    EXPECT_EQ (submitted[0].requestId, "req-5");
}

TEST_F (GenerationPage, RecoverBeforeAnyRunAnswersWithTheEmptyRunThenTheState)
{
    BroadcastRelay relay;
    // Passes the service's broadcasts on to the events object, which is what leads to the second
    // of the two messages checked below.
    relay.onChange = [this] { events->generationServiceChanged(); };
    processor.generationService.addChangeListener (&relay);

    view.dispatch ("recoverGeneration", {});
    // An EXPECT and not an ASSERT: a failed ASSERT would leave the test here, and the service
    // would keep a pointer to the relay after it went out of scope.
    EXPECT_TRUE (testing::pumpUntil ([this] { return ! sent ("generation").empty(); }));
    processor.generationService.removeChangeListener (&relay);

    // Both entries are read by index below, so the test must stop here if there are fewer than
    // two.
    ASSERT_EQ (view.sent.size(), 2u);
    EXPECT_EQ (view.sent[0].name, "generationRecovered");
    EXPECT_EQ (juce::JSON::toString (view.sent[0].payload, true), R"({"uuid": "", "dialogUuid": "", "items": []})");
    EXPECT_EQ (view.sent[1].name, "generation");
    EXPECT_EQ (view.sent[1].payload["status"].toString(), "idle");
}

} // namespace
} // namespace quill_ark
