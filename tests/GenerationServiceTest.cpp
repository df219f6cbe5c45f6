/*
 * A GenerationService runs here against the fixture's scripted HTTP server. The usual order is
 * start(), which signs in and builds the service, then scripted replies for the session, the
 * uploads and the user request, then run(), which submits and waits. What is checked is the final
 * state together with the requests the server received, because much of the behaviour lies in what
 * is not sent. A session and its uploads outlive a run, so the order of runs within a test
 * matters. Read-backs go through recoverRun(), and warm-up pings go through a shared owner that
 * lives as long as a service uses it.
 */
#include "support/GenerationFixture.h"
#include "support/ThreadStarts.h"

#include "services/GenerationService.h"

#include <map>

#include <unistd.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
// The read-back tests depend on these ids: the path they script ends in r-1, and the expected runs
// name r-1 and d-1.
constexpr const char* accepted = R"({"requestUuid":"r-1","dialogUuid":"d-1","websocketUrl":"wss://stream.example.org/runs/r-1"})";

// Holds the service in an optional, so that a test can end it at a chosen moment and start() can
// build a new one within the same test.
class Generation : public GenerationTest
{
protected:
    void SetUp() override
    {
        GenerationTest::SetUp();
        answerBillingReads();
    }

    // The service goes first, since it uses the account service and the server that the base class
    // takes down. The warm-up clock is static and would otherwise carry over into the next test.
    void TearDown() override
    {
        generation.reset();
        GenerationService::setWarmUpClockForTesting (nullptr);
        GenerationTest::TearDown();
    }

    // The balance becomes part of the signed-in profile. The default of 40 keeps runs from being
    // refused as spent, and start (0.0) brings that refusal about.
    GenerationService& start (double balance = 40.0)
    {
        // A run of an earlier step holds the account service too.
        generation.reset();
        makeSignedInService (R"({"id":"u-1","email":"ada@example.org","tokenBalance":)" + juce::String (balance) + "}");
        generation.emplace();
        return *generation;
    }

    // A later call replaces the reply, which is how a test can tell a newly opened session from a
    // reused one.
    void answerSession (const juce::String& uuid = "s-1")
    {
        on ("POST", "/dialogs/session", Reply::json (200, (R"({"uuid":")" + uuid + R"("})").toStdString()));
    }

    // The clips share the same id, length and start, so two requests differ in their context only
    // by the files and their order. The context duration stays at its default of zero.
    GenerationRequest request (const juce::String& id, std::initializer_list<juce::File> clips = {})
    {
        GenerationRequest r;
        r.requestId = id;
        r.promptMode = "continue";
        r.bpm = 120.0;

        for (const auto& clip : clips)
            r.context.add ({ 1, clip, 4.0, 0.0 });

        return r;
    }

    /** Submits and waits until the run has ended. */
    GenerationState run (GenerationRequest r)
    {
        generation->submit (std::move (r));
        // An ASSERT cannot be used in a function that returns a value. After a timeout the state
        // is still returned, and the caller's own checks fail on it.
        EXPECT_TRUE (waitUntil ([this] { return ! generation->isBusy(); }));
        return generation->getState();
    }

    juce::var recoverRun()
    {
        juce::var run;
        generation->recover();
        // Void means that no answer is there yet. Taking the run also empties the slot, so the
        // value has to be stored in the same step that tests it; a second take would find nothing.
        EXPECT_TRUE (waitUntil ([&] { return ! (run = generation->takeRecoveredRun()).isVoid(); }));
        return run;
    }

    std::optional<GenerationService> generation;
};
} // namespace

// Uploads are recognised by their content, not by file name or position, and the session lasts as
// long as the set of context audio stays the same. The four runs change one thing at a time: names
// and order, an added reference, then a new clip.
TEST_F (Generation, ReorderedOrResavedClipsReuseTheSessionAndTheirUploads)
{
    start();
    answerSession();
    // Two slots, for the two clips of the first run.
    scriptUploads (2);
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));
    const LogCapture log;

    const auto a = writeFile ("a.wav", "clip a"), b = writeFile ("b.wav", "clip b");
    ASSERT_EQ (run (request ("q-1", { a, b })).phase, GenerationState::accepted);

    // The same audio saved again under new names, in the other order.
    const auto b2 = writeFile ("b-again.wav", "clip b"), a2 = writeFile ("a-again.wav", "clip a");
    const auto second = run (request ("q-2", { b2, a2 }));

    EXPECT_EQ (second.phase, GenerationState::accepted);
    // The counts cover both runs, so 1 session, 1 presign call and 2 uploads mean that the second
    // run added none of them.
    EXPECT_EQ (countRequests ("POST", "/dialogs/session"), 1u);
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/media/presign-uploads"), 1u);
    EXPECT_EQ (puts().size(), 2u);
    EXPECT_TRUE (log.contains ("reusing session s-1 - Context unchanged"));
    EXPECT_TRUE (lastBody ("POST", "/dialogs/dialog/user-request")
                     .contains (R"("sessionUuid": "s-1", "quillArk": {"promptMode": "continue", "bpm": 120.0, "context": [{"uri": "s3://media/2")"));

    // A reference does not count for the session; new context audio does.
    auto withReference = request ("q-3", { a2, b2 });
    withReference.references.add (writeFile ("ref.wav", "reference"));
    EXPECT_EQ (run (withReference).phase, GenerationState::accepted);
    EXPECT_EQ (countRequests ("POST", "/dialogs/session"), 1u);

    answerSession ("s-2");
    // Clip a is known, but c takes the place of b, so the set of context audio has changed and a
    // second session is opened.
    EXPECT_EQ (run (request ("q-4", { a, writeFile ("c.wav", "clip c") })).phase, GenerationState::accepted);
    EXPECT_EQ (countRequests ("POST", "/dialogs/session"), 2u);
    EXPECT_TRUE (lastBody ("POST", "/dialogs/dialog/user-request").contains (R"("sessionUuid": "s-2")"));
}

TEST_F (Generation, ARunWithAMelodyUploadsItAfterTheContextAndSendsIt)
{
    start();
    answerSession();
    scriptUploads (2);
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));

    auto r = request ("q-1", { writeFile ("a.wav", "clip a") });
    r.melody = writeFile ("tune.wav", "the melody, rendered");
    r.melodyName = "tune";
    r.transpose = -3.0;
    ASSERT_EQ (run (r).phase, GenerationState::accepted);

    // The uploads may run at once, in either order.
    std::map<std::string, std::string> bodies;
    for (const auto& put : puts())
        bodies[put.path] = put.body;
    // Keyed by path, so the comparison does not depend on which upload arrived first, yet still
    // ties each content to its slot.
    EXPECT_EQ (bodies, (std::map<std::string, std::string> { { "/upload/1", "clip a" }, { "/upload/2", "the melody, rendered" } }));
    EXPECT_TRUE (lastBody ("POST", "/dialogs/dialog/media/presign-uploads").contains ("tune.wav"));
    EXPECT_TRUE (lastBody ("POST", "/dialogs/dialog/user-request")
                     .contains (R"("melody": {"uri": "s3://media/2", "name": "tune", "transpose": -3})"))
        << lastBody ("POST", "/dialogs/dialog/user-request");
}

TEST_F (Generation, TheUserRequestCarriesTheLanguageOnlyWhenSet)
{
    start();
    answerSession();
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));

    auto r = request ("q-1");
    r.language = "de";
    ASSERT_EQ (run (r).phase, GenerationState::accepted);
    EXPECT_EQ (lastRequest ("POST", "/dialogs/dialog/user-request")->header ("Accept-Language"), "de");
    // The language travels as a header alone; the body is the same as for a request without one.
    EXPECT_EQ (lastBody ("POST", "/dialogs/dialog/user-request"),
               R"({"applicationId": "Quillark", "sessionUuid": "s-1", "quillArk": {"promptMode": "continue", "bpm": 120.0, "context": [], "contextDuration": 0.0}})");

    // The second request sets no language, and the one from the first run must not linger. Neither
    // run has context audio, so they share a session.
    ASSERT_EQ (run (request ("q-2")).phase, GenerationState::accepted);
    EXPECT_FALSE (lastRequest ("POST", "/dialogs/dialog/user-request")->hasHeader ("Accept-Language"));
    EXPECT_EQ (countRequests ("POST", "/dialogs/session"), 1u);
}

TEST_F (Generation, ARefusedUserRequestSaysWhyAndStillRefreshesTheBalance)
{
    // A dropped connection has no status and reports 0. For 402 and 403 fixed texts replace the
    // server's own. For 400 the message is used, with the raw detail added after a colon if there
    // is one; the fifth case has a detail without raw text and adds nothing. An empty 500 answer
    // falls back to a general sentence.
    const struct { Reply answer; const char* message; int status; } cases[] = {
        { Reply::json (200, "{}").droppingAfter (0), "Could not reach the server. Check your connection.", 0 },
        { Reply::json (402, R"({"error":"Payment required"})"), "You're out of tokens.", 402 },
        { Reply::json (403, R"({"error":"Forbidden"})"), "A subscription is required to generate.", 403 },
        { Reply::json (400, R"({"message":"Bad prompt","details":{"aiAgentRequestResponse":{"raw":"Tempo out of range"}}})"),
          "Bad prompt: Tempo out of range", 400 },
        { Reply::json (400, R"({"error":"Bad prompt","details":{"aiAgentRequestResponse":{"error":"Invalid JSON response"}}})"), "Bad prompt", 400 },
        { Reply::text (500, ""), "The request was refused.", 500 },
    };

    start();
    answerSession();
    const LogCapture log;

    for (const auto& c : cases)
    {
        // Counted anew for each case, so that the refresh waited for below is the one this refusal
        // caused and not an earlier one.
        const auto refreshesBefore = countRequests ("GET", "/users/token/balance/available");
        on ("POST", "/dialogs/dialog/user-request", c.answer);
        const auto state = run (request ("q-1"));

        EXPECT_EQ (state.phase, GenerationState::failed) << c.message;
        EXPECT_EQ (state.message, c.message);
        EXPECT_EQ (state.httpStatus, c.status) << c.message;
        EXPECT_TRUE (state.dialog.uuid.isEmpty() && state.websocketUrl.isEmpty()) << c.message;
        // The refresh is not part of the run and may arrive after the run has ended, so it is
        // waited for separately.
        EXPECT_TRUE (waitUntil ([&] { return countRequests ("GET", "/users/token/balance/available") > refreshesBefore; })) << c.message;
    }

    EXPECT_TRUE (log.contains ("request q-1 failed (HTTP 400): Bad prompt: Tempo out of range"));
}

TEST_F (Generation, TheSocketAddressIsFoundUnderItsKeysAndRefusedWhenUnsafe)
{
    // Without a dialog uuid the request's is used, so the first case gives r-1. A session named in
    // the answer replaces the opened one for that run: s-9 in the second case, s-1 again after it.
    // Refused addresses leave the address empty but keep the dialog ids. In the last case "stream"
    // is not searched, so the message lists the top-level fields.
    const struct { const char* answer; GenerationState::Phase phase; const char* address; const char* dialog; const char* session; const char* message; } cases[] = {
        { R"({"requestUuid":"r-1","websocketUrl":"wss://s.example.org/1"})", GenerationState::accepted, "wss://s.example.org/1", "r-1", "s-1", "" },
        { R"({"session":{"uuid":"s-9"},"request":{"uuid":"r-9"},"dialog_uuid":"d-9","data":{"url":"ws://127.0.0.1:47800/ws"}})",
          GenerationState::accepted, "ws://127.0.0.1:47800/ws", "d-9", "s-9", "" },
        { R"({"result":{"requestUuid":"r-2","socketUrl":"wss://s.example.org/2"}})", GenerationState::accepted, "wss://s.example.org/2", "r-2", "s-1", "" },
        { R"({"requestUuid":"r-3","websocketUrl":"file:///tmp/socket"})", GenerationState::failed, "", "r-3", "s-1",
          "The server named a WebSocket address this plug-in does not open." },
        { R"({"requestUuid":"r-4","wsUrl":"http://stream.example.org/4"})", GenerationState::failed, "", "r-4", "s-1",
          "The server named a WebSocket address this plug-in does not open." },
        { R"({"requestUuid":"r-5","stream":{"url":"wss://s.example.org/5"}})", GenerationState::failed, "", "r-5", "s-1",
          "No websocket URL in the response. Fields: requestUuid, stream" },
    };

    start();
    answerSession();
    const LogCapture log;

    for (const auto& c : cases)
    {
        on ("POST", "/dialogs/dialog/user-request", Reply::json (200, c.answer));
        const auto state = run (request ("q-1"));

        EXPECT_EQ (state.phase, c.phase) << c.answer;
        EXPECT_EQ (state.websocketUrl, c.address) << c.answer;
        EXPECT_EQ (state.dialog.uuid, c.dialog) << c.answer;
        EXPECT_EQ (state.dialog.sessionUuid, c.session) << c.answer;
        EXPECT_EQ (state.message, c.message) << c.answer;
        // The user request itself was answered with 200. A failure found in its content has no
        // HTTP status to show.
        EXPECT_EQ (state.httpStatus, 0) << c.answer;
    }

    EXPECT_TRUE (log.contains ("refusing the WebSocket address file:///tmp/socket"));
}

TEST_F (Generation, ASessionThatCannotBeOpenedFailsTheRunBeforeAnyUpload)
{
    // The server's message is used if it has one, otherwise a default. A success without a uuid is
    // a failure as well, and names the fields that did come.
    const struct { Reply answer; const char* message; } cases[] = {
        { Reply::json (200, "{}").droppingAfter (0), "Could not reach the server. Check your connection." },
        { Reply::json (500, R"({"message":"Sessions are paused"})"), "Sessions are paused" },
        { Reply::json (500, "{}"), "Could not start a session." },
        { Reply::json (201, R"({"name":"quillark request"})"), "The session had no uuid. Fields: name" },
    };

    start();
    // The request has a clip, so an upload would be due. The zero counts at the end therefore say
    // something about the order of the steps.
    const auto clip = writeFile ("a.wav", "clip");

    for (const auto& c : cases)
    {
        on ("POST", "/dialogs/session", c.answer);
        const auto state = run (request ("q-1", { clip }));

        EXPECT_EQ (state.phase, GenerationState::failed);
        EXPECT_EQ (state.message, c.message);
        // Also 0 for the two answers with status 500: a failed session reports its text but not
        // its status.
        EXPECT_EQ (state.httpStatus, 0);
    }

    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/media/presign-uploads"), 0u);
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/user-request"), 0u);
}

TEST_F (Generation, AFileOverTheLimitFailsTheRunBeforeASessionIsOpened)
{
    start();
    answerSession();
    const auto clip = writeFile ("a.wav", "clip");
    const auto huge = folder / "huge.wav";
    huge.create();
    // Truncating an existing file to a larger size extends it without writing the data, so a file
    // one byte over the limit costs almost nothing. The file has to be created first, as truncate
    // does not make one.
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) generation::maxUploadBytes + 1), 0);

    auto r = request ("q-1", { clip });
    // The oversized file is a reference and the context clip is small, so the size check has to
    // cover more than the context.
    r.references.add (huge);
    const auto state = run (std::move (r));

    EXPECT_EQ (state.phase, GenerationState::failed);
    // One byte too many disappears in the rounding, which is why the size and the limit read the
    // same.
    EXPECT_EQ (state.message, "huge.wav is 524 MB, over the 524 MB limit for one file. Crop it, or export it at a lower sample rate.");
    EXPECT_EQ (countRequests ("POST", "/dialogs/session"), 0u);
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/media/presign-uploads"), 0u);
}

TEST_F (Generation, ASecondSubmitWhileARunIsInFlightIsRefusedAndTheRunGoesOn)
{
    start();
    answerSession();
    // The delay holds the first run at its last request while the second submit arrives.
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted).withDelay (10000));
    const LogCapture log;

    generation->submit (request ("q-1"));
    // Waiting until the server has the request makes sure that the first run is past its session
    // and in flight, so the counts below are settled.
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("POST", "/dialogs/dialog/user-request") == 1; }));
    generation->submit (request ("q-2"));

    // The refusal comes from submit itself, so it can be read at once. It takes over the visible
    // state with the id q-2, while isBusy still reports the first run.
    const auto refused = generation->getState();
    EXPECT_EQ (refused.phase, GenerationState::failed);
    EXPECT_EQ (refused.requestId, "q-2");
    EXPECT_EQ (refused.message, "The previous request is still finishing. Try again in a moment.");
    EXPECT_TRUE (log.contains ("submit refused: request q-2 arrived while another is still in flight"));

    // The first run still waits for its answer, and nothing of the second
    // was sent.
    EXPECT_TRUE (generation->isBusy());
    EXPECT_EQ (countRequests ("POST", "/dialogs/session"), 1u);
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/user-request"), 1u);
}

TEST_F (Generation, ASpentBalanceIsRefusedBeforeAnythingIsSent)
{
    start (0.0);
    answerSession();
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));
    const LogCapture log;
    // The refusal rests on the balance held in the profile, so the test first makes sure that it
    // has arrived there as zero.
    ASSERT_EQ (auth().getState().profile.tokenBalance, 0.0);

    generation->submit (request ("q-3", { writeFile ("a.wav", "clip a") }));

    const auto spent = generation->getState();
    EXPECT_EQ (spent.phase, GenerationState::failed);
    EXPECT_EQ (spent.requestId, "q-3");
    // Status and text are the same as when the server itself answers 402, although no request went
    // out.
    EXPECT_EQ (spent.httpStatus, 402);
    EXPECT_EQ (spent.message, "You're out of tokens.");
    EXPECT_TRUE (log.contains ("refused before sending: the plugin believes the balance is 0"));

    // No run was started, so none of its requests can follow.
    EXPECT_FALSE (generation->isBusy());
    EXPECT_EQ (countRequests ("POST", "/dialogs/session"), 0u);
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/media/presign-uploads"), 0u);
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/user-request"), 0u);
}

TEST_F (Generation, ResetDuringAStalledUploadOrAHeldRequestReturnsAtOnceAndLeavesIdle)
{
    start();
    answerSession();
    on ("POST", "/dialogs/dialog/media/presign-uploads", Reply::json (200, slotsAnswer (1)));

    // The first case is stuck while sending, as the server takes the PUT but does not read its
    // body. The second is stuck while receiving, as the headers arrive and the rest does not.
    // Reset has to interrupt both, and held tells when the run has reached that point.
    const struct { const char* what; std::function<void()> script; std::function<bool()> held; } cases[] = {
        { "stalled upload",
          [this] { server.on ("PUT", "/upload/1", Reply::json (200, "").refusingToRead()); },
          [this] { return puts().size() == 1; } },
        { "held user request",
          [this]
          {
              server.on ("PUT", "/upload/1", Reply::json (200, ""));
              on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted).hangingAfterHeaders());
          },
          [this] { return countRequests ("POST", "/dialogs/dialog/user-request") == 1; } },
    };

    for (const auto& c : cases)
    {
        c.script();
        // The clip is 1 << 20, or 1048576, characters long, which gives the stalled PUT a large
        // body to be stuck on.
        generation->submit (request ("q-1", { writeFile (juce::String (c.what) + ".wav", juce::String::repeatedString ("x", 1 << 20)) }));
        ASSERT_TRUE (waitUntil (c.held)) << c.what;
        ASSERT_TRUE (generation->isBusy()) << c.what;

        // The counter is an unsigned 32-bit number, so the difference is right even if it wraps
        // around between the two readings.
        const auto started = juce::Time::getMillisecondCounter();
        generation->reset();
        const auto took = juce::Time::getMillisecondCounter() - started;

        EXPECT_LT (took, 4000u) << c.what;
        EXPECT_FALSE (generation->isBusy()) << c.what;

        // Lets messages that the cancelled run may have posted arrive first. The state has to be
        // idle after them, not just directly after the reset.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const auto state = generation->getState();
        EXPECT_EQ (state.phase, GenerationState::idle) << c.what;
        EXPECT_TRUE (state.requestId.isEmpty()) << c.what;
        // Frees the held connection before the next case scripts its own replies.
        server.releaseHangs();
    }
}

TEST_F (Generation, AReadBackGivesTheRunObjectOrTheEmptyRun)
{
    // The run object comes from quillArk, with the ids and the entry's status added behind its own
    // fields. In the second case "QuillArk" does not match, so answers is searched and its last
    // matching entry wins: n is 2, and there is no status because that entry has none. A dialog
    // without a match reads as processing, while a missing dialog or a 404 gives the empty run.
    const struct { Reply answer; const char* run; } cases[] = {
        { Reply::json (200, R"({"dialog":{"answer":{"dataType":"quillArk","status":"done","quillArk":{"requestedCount":2,"items":[{"id":1}]}}}})"),
          R"({"requestedCount": 2, "items": [{"id": 1}], "uuid": "r-1", "dialogUuid": "d-1", "status": "done"})" },
        { Reply::json (200, R"({"dialog":{"answer":{"dataType":"QuillArk"},"answers":[{"dataType":"quillArk","status":"older","quillArk":{"n":1}},{"dataType":"quillArk","quillArk":{"n":2}},{"dataType":"text"}]}})"),
          R"({"n": 2, "uuid": "r-1", "dialogUuid": "d-1"})" },
        { Reply::json (200, R"({"dialog":{"answers":[{"dataType":"text"}]}})"), R"({"uuid": "r-1", "dialogUuid": "d-1", "status": "processing"})" },
        { Reply::json (200, R"({"dialog":"gone"})"), R"({"uuid": "r-1", "dialogUuid": "d-1", "items": []})" },
        { Reply::json (404, R"({"error":"not found"})"), R"({"uuid": "r-1", "dialogUuid": "d-1", "items": []})" },
    };

    start();
    answerSession();
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));

    // Nothing submitted yet: the empty run, without asking the server.
    EXPECT_EQ (juce::JSON::toString (recoverRun(), true), R"({"uuid": "", "dialogUuid": "", "items": []})");
    EXPECT_EQ (countRequests ("GET", "/dialogs/dialog/uuid/r-1"), 0u);

    ASSERT_EQ (run (request ("q-1")).phase, GenerationState::accepted);

    for (const auto& c : cases)
    {
        on ("GET", "/dialogs/dialog/uuid/r-1", c.answer);
        EXPECT_EQ (juce::JSON::toString (recoverRun(), true), c.run);
        // A recovered run is handed out once; the next take finds nothing.
        EXPECT_TRUE (generation->takeRecoveredRun().isVoid());
        // Reading back, even with a 404, leaves the state of the submitted run alone.
        EXPECT_EQ (generation->getState().phase, GenerationState::accepted);
    }
}

TEST_F (Generation, WithoutAThreadARunFailsAtOnceAndAReadBackGivesTheEmptyRunSayingSo)
{
    start();
    answerSession();
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));
    // An accepted run is needed first. Before one, recover answers with the empty run without
    // asking the server, and the failing thread start would not be what is tested.
    ASSERT_EQ (run (request ("q-1")).phase, GenerationState::accepted);
    const LogCapture log (log::error);
    const auto runsBefore = countRequests ("POST", "/dialogs/dialog/user-request");

    {
        const ScopedThreadStartsFail noThreads;
        generation->recover();
        // Taken without waiting: if no thread starts, the answer is already there when recover
        // returns. It is empty but still names the run.
        EXPECT_EQ (juce::JSON::toString (generation->takeRecoveredRun(), true), R"({"uuid": "r-1", "dialogUuid": "d-1", "items": []})");

        generation->submit (request ("q-2"));
        const auto failed = generation->getState();
        EXPECT_EQ (failed.phase, GenerationState::failed);
        EXPECT_EQ (failed.requestId, "q-2");
        EXPECT_EQ (failed.message, GenerationService::notStartedMessage);
    }

    // One line for the read-back and one for the submit.
    EXPECT_EQ (log.count ("could not start the thread \"Quillark generation\""), 2);
    EXPECT_EQ (countRequests ("POST", "/dialogs/dialog/user-request"), runsBefore);
    EXPECT_EQ (countRequests ("GET", "/dialogs/dialog/uuid/r-1"), 0u);

    // With a thread to be had again, the next run goes as usual.
    EXPECT_EQ (run (request ("q-3")).phase, GenerationState::accepted);
}

TEST_F (Generation, AReadBackIdCanOnlyNameOnePathSegment)
{
    start();
    answerSession();
    // The request uuid comes from the server's answer and later becomes part of a path, so this
    // one holds what would lead elsewhere: parent steps, slashes and a query.
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, R"({"requestUuid":"../../users/user?x=1","websocketUrl":"wss://s.example.org/1"})"));
    ASSERT_EQ (run (request ("q-1")).phase, GenerationState::accepted);

    // The result does not matter here; the call is made for the request it sends.
    recoverRun();

    juce::StringArray reads;

    // Goes through the raw targets, as the exact path is what is in question. An rfind with
    // position 0 that gives 0 means that the target starts with the prefix.
    for (const auto& r : server.requests())
        if (r.method == "GET" && r.target.rfind (apiPath ("/dialogs/dialog/uuid/"), 0) == 0)
            reads.add (r.target);

    // The slashes appear as %2F and the question mark as %3F, so the whole id stays one segment
    // behind uuid/. The joined text also shows that there was a single read.
    EXPECT_EQ (reads.joinIntoString (" "), juce::String (apiPath ("/dialogs/dialog/uuid/%2E%2E%2F%2E%2E%2Fusers%2Fuser%3Fx%3D1")));
}

TEST_F (Generation, TheSubmitLineDescribesTheRequestWithItsTextMasked)
{
    start();
    answerSession();
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));
    const LogCapture log;

    // Some fields are left unset on purpose, since the log line shows a dash for those. The
    // duration is logged as given, 7.50 seconds, even with no clips, and the balance of 40 comes
    // from start().
    auto r = request ("q-7");
    r.key = "C major";
    r.instruments = juce::StringArray { "drums", "bass" };
    r.stemsCount = 2;
    r.contextDuration = 7.5;
    // The chat text is free text and may hold a credential. The log keeps the words around it and
    // puts asterisks in place of what follows Bearer.
    r.chatText = "funky, Bearer eyJhbGciOiJIUzI1NiJ9.secret.sig";
    run (r);

    EXPECT_TRUE (log.contains (R"(submit q-7 mode=continue bpm=120 timeSig=- key=C major genre=- variations=- instruments=[drums|bass] stems=2 chatText="funky, Bearer ***" context=0 clip(s) over 7.50s media=0 file(s) melody=- balance=40)"))
        << log.text();
    EXPECT_FALSE (log.contains ("eyJhbGciOiJIUzI1NiJ9"));
}

TEST_F (Generation, WarmUpPingsAtMostOnceEvery90Seconds)
{
    // Static, so that the lambda below can read it without capturing anything, and atomic, so that
    // it may be read from another thread while the test moves it.
    static std::atomic<juce::int64> now { 1'000'000 };
    GenerationService::setWarmUpClockForTesting ([] { return now.load(); });
    start();
    server.on ("GET", apiPath ("/dialogs/session/ping-modal"), Reply::json (200, "{}"));

    const auto pings = [this] { return countRequests ("GET", "/dialogs/session/ping-modal"); };
    // Waits for a ping that is under way to end, so that it is neither missed in the count nor
    // still running at the next call. The temporary pointer shares the owner that the service
    // holds.
    const auto settle = [] { return waitUntil ([] { return ! juce::SharedResourcePointer<GenerationWarmUp>()->isPinging(); }); };

    // An empty token sends nothing and does not begin the interval either: the next call, at the
    // same clock time, still pings.
    GenerationService::warmUp ({});
    EXPECT_TRUE (settle());
    EXPECT_EQ (pings(), 0u);

    // The first call pings at 1000000. The others come 1000 and 89999 milliseconds later, the last
    // one a millisecond short of 90 seconds, so the count stays at 1.
    for (const auto at : { 1'000'000, 1'001'000, 1'089'999 })
    {
        now = at;
        GenerationService::warmUp (sessionAccess);
        EXPECT_TRUE (settle());
    }

    EXPECT_EQ (pings(), 1u);
    EXPECT_EQ (lastRequest ("GET", "/dialogs/session/ping-modal")->header ("Authorization"), std::string ("Bearer ") + sessionAccess);

    // Exactly 90000 milliseconds after the first ping, which is enough for the second.
    now = 1'090'000;
    GenerationService::warmUp (sessionAccess);
    EXPECT_TRUE (settle());
    EXPECT_EQ (pings(), 2u);
}

TEST_F (Generation, TheLastServiceToGoCancelsAndJoinsAHeldWarmUpPing)
{
    GenerationService::setWarmUpClockForTesting ([] { return (juce::int64) 5'000'000; });
    start();
    // The reply stops after its headers, so the ping stays under way until something cancels it.
    on ("GET", "/dialogs/session/ping-modal", Reply::json (200, "{}").hangingAfterHeaders());

    GenerationService::warmUp (sessionAccess);
    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", "/dialogs/session/ping-modal") == 1; }));
    // The pointer is a temporary and gone at the end of this line. Held in a variable, it would
    // keep the owner alive past the reset below, and the ping would not be cancelled there.
    ASSERT_TRUE (juce::SharedResourcePointer<GenerationWarmUp>()->isPinging());

    const auto started = juce::Time::getMillisecondCounter();
    generation.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 4000u);

    // The owner went with the last service, so its thread had ended.
    const juce::SharedResourcePointer<GenerationWarmUp> fresh;
    // A count of 1 means that this pointer is the sole user, so the owner was created for it and
    // is not the one that held the ping.
    EXPECT_EQ (fresh.getReferenceCount(), 1);
    EXPECT_FALSE (fresh->isPinging());
}

namespace
{
class HostileGenerationRun : public Generation
{
protected:
    // A file that is missing or cannot be read gives an empty string and no error, so a test has
    // to check for that before it uses the text.
    static std::string fixture (const char* name)
    {
        return juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("hostile").getChildFile (name).loadFileAsString().toStdString();
    }
};
} // namespace

// A wrong type counts as absent, field by field. If quillArk is an array or text, its content is
// dropped but the ids stay, and so does a status that is text; a status that is an object is left
// out. Entries of the wrong shape are no match, which reads as processing. If the dialog or the
// whole answer is an array, the result is the empty run with its items key.
TEST_F (HostileGenerationRun, AReadBackWithFieldsOfTheWrongTypeGivesARunObjectAndTheThreadGoesOn)
{
    const auto arrayRun = fixture ("service-dialog-readback-run-is-array.json");
    ASSERT_FALSE (arrayRun.empty());

    // Each field read from the answer in a type it must not have.
    const struct { std::string answer; const char* run; } cases[] = {
        { arrayRun, R"({"uuid": "r-1", "dialogUuid": "d-1"})" },
        { R"({"dialog":{"answer":{"dataType":"quillArk","status":"done","quillArk":[{"n":1}]}}})", R"({"uuid": "r-1", "dialogUuid": "d-1", "status": "done"})" },
        { R"({"dialog":{"answer":{"dataType":"quillArk","status":{"s":1},"quillArk":"text"}}})", R"({"uuid": "r-1", "dialogUuid": "d-1"})" },
        { R"({"dialog":[{"answer":{"dataType":"quillArk"}}]})", R"({"uuid": "r-1", "dialogUuid": "d-1", "items": []})" },
        { R"({"dialog":{"answer":[{"dataType":"quillArk"}],"answers":{"0":{"dataType":"quillArk"}}}})",
          R"({"uuid": "r-1", "dialogUuid": "d-1", "status": "processing"})" },
        { R"({"dialog":{"answers":[[{"dataType":"quillArk"}],{"dataType":["quillArk"],"quillArk":{"n":1}}]}})",
          R"({"uuid": "r-1", "dialogUuid": "d-1", "status": "processing"})" },
        { R"([{"dialog":{}}])", R"({"uuid": "r-1", "dialogUuid": "d-1", "items": []})" },
    };

    start();
    answerSession();
    on ("POST", "/dialogs/dialog/user-request", Reply::json (200, accepted));
    ASSERT_EQ (run (request ("q-1")).phase, GenerationState::accepted);

    // The cases share one service, so a read-back that broke on its answer would also show in the
    // cases after it.
    for (const auto& c : cases)
    {
        on ("GET", "/dialogs/dialog/uuid/r-1", Reply::json (200, c.answer));
        EXPECT_EQ (juce::JSON::toString (recoverRun(), true), c.run) << c.answer;
        EXPECT_EQ (generation->getState().phase, GenerationState::accepted);
    }

    // The service still runs: the next request is generated as usual.
    EXPECT_EQ (run (request ("q-2")).phase, GenerationState::accepted);
}
