/*
 * These tests call free functions that build request bodies and records, search server answers and
 * check addresses, with neither a server nor a fixture. Values go in as structs or parsed JSON,
 * and the results are mostly compared as one line of JSON text. That makes the order of the keys
 * and the way numbers are written part of what is checked, so reordering properties in a builder
 * fails here even if the data is the same.
 */
#include "services/AnswerFields.h"
#include "services/GenerationRecords.h"
#include "services/GenerationRequestBody.h"
#include "services/ServiceAddresses.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
// The second argument puts everything on one line. Keys appear in the order in which they were
// set.
juce::String oneLine (const juce::var& value) { return juce::JSON::toString (value, true); }

juce::var uploadRecord (const juce::String& name)
{
    return juce::JSON::parse (R"({"uploadId":"id-)" + name + R"(","key":"k/)" + name + R"(","uri":"s3://b/)" + name + R"(","fileName":")" + name + R"("})");
}
} // namespace

// The run's own uuid is the request's, r-1, and not the dialog's, d-1, which has a key of its own.
// Without a dialog both keys stay, with empty text.
TEST (GenerationRecords, TheEmptyRunNamesTheDialogAndHasNoItems)
{
    EXPECT_EQ (oneLine (emptyRun ({})), R"({"uuid": "", "dialogUuid": "", "items": []})");

    GenerationState::Dialog dialog { "d-1", "r-1", "s-1" };
    EXPECT_EQ (oneLine (emptyRun (dialog)), R"({"uuid": "r-1", "dialogUuid": "d-1", "items": []})");
}

// The two texts differ outside the first three phases: the page reads 3 as failed and unknown
// numbers as idle, while the log shows a question mark for all of these.
TEST (GenerationRecords, PhasesReadAsThePageAndTheLogExpect)
{
    const struct { int phase; const char* page; const char* log; } cases[] = {
        { 0, "idle", "idle" }, { 1, "submitting", "submitting" }, { 2, "accepted", "accepted" },
        { 3, "failed", "?" },  { 7, "idle", "?" },                { -1, "idle", "?" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (phaseStatusText (c.phase), c.page) << c.phase;
        EXPECT_EQ (phaseLogText (c.phase), c.log) << c.phase;
    }
}

// A half goes to the even neighbour on both sides of zero: 2.5 gives 2, 3.5 gives 4 and -2.5 gives
// -2. NaN has no neighbour and gives 0.
TEST (GenerationRecords, TransposeRoundsHalvesToEven)
{
    const struct { double in; int out; } cases[] = {
        { 2.5, 2 }, { 3.5, 4 }, { -0.4, 0 }, { -2.5, -2 }, { -3.5, -4 }, { 0.5, 0 }, { 1.5, 2 }, { 7.49, 7 }, { -12.0, -12 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (generation::roundTranspose (c.in), c.out) << c.in;

    // Rounding -0.4 as a floating-point number would give negative zero; what ends up in the JSON
    // is a plain 0.
    EXPECT_EQ (juce::JSON::toString (generation::roundTranspose (-0.4)), "0");
}

TEST (GenerationRecords, TheUserRequestCarriesOnlyTheKeysItHasInTheirOrder)
{
    // With the optional fields unset their keys are left out altogether, while promptMode, context
    // and contextDuration are written even when empty or zero.
    GenerationRequest minimal;
    minimal.sessionUuid = "s-1";
    minimal.bpm = 120.0;

    EXPECT_EQ (oneLine (generation::userRequestBody (minimal, {})),
               R"({"applicationId": "Quillark", "sessionUuid": "s-1", "quillArk": {"promptMode": "", "bpm": 120.0, "context": [], "contextDuration": 0.0}})");

    GenerationRequest full;
    full.promptMode = "continue";
    full.sessionUuid = "s-2";
    // The last two numbers are the duration and the start time. The leading 4 does not appear in
    // the body.
    full.context.add ({ 4, juce::File ("/tmp/a.wav"), 8.0, 0.5 });
    full.context.add ({ 9, juce::File ("/tmp/b.wav"), 4.0, 2.0 });
    full.contextDuration = 10.0;
    full.references.add (juce::File ("/tmp/ref.flac"));
    full.melody = juce::File ("/tmp/melody.wav");
    full.melodyName = "Hook";
    full.transpose = 2.5;
    full.bpm = 96.5;
    full.timeSignature = "3/4";
    full.key = "A minor";
    full.genre = "jazz";
    full.chatText = "brushed drums";
    full.variations = 2;
    // Set but empty, which is different from unset: it is written as an empty array, where the
    // minimal request has no such key.
    full.instruments = juce::StringArray();
    full.stemsCount = 4;

    // Records are matched to files by position: context clips first, then references, then the
    // melody. Here 0 and 1 go to the context, 2 to uploadedMedias and 3 to the melody, so another
    // order would attach the wrong uris.
    const juce::Array<juce::var> uploads { uploadRecord ("a.wav"), uploadRecord ("b.wav"), uploadRecord ("ref.flac"), uploadRecord ("melody.wav") };

    EXPECT_EQ (oneLine (generation::userRequestBody (full, uploads)),
               R"({"applicationId": "Quillark", "sessionUuid": "s-2", )"
               R"("uploadedMedias": [{"uploadId": "id-ref.flac", "key": "k/ref.flac", "fileName": "ref.flac"}], )"
               R"("chatText": "brushed drums", "quillArk": {"promptMode": "continue", "bpm": 96.5, )"
               R"("context": [{"uri": "s3://b/a.wav", "duration": 8.0, "startTime": 0.5}, {"uri": "s3://b/b.wav", "duration": 4.0, "startTime": 2.0}], )"
               R"("contextDuration": 10.0, "timeSignature": "3/4", "key": "A minor", "genre": "jazz", "variations": 2, )"
               R"("instruments": [], "stemsCount": 4, "melody": {"uri": "s3://b/melody.wav", "name": "Hook", "transpose": 2}}})");

    // The records handed in are not changed by taking the uri off.
    EXPECT_EQ (uploads[2]["uri"].toString(), "s3://b/ref.flac");
}

TEST (GenerationRecords, AnswerFieldsAreFoundAtTheTopThenInTheirEnvelopes)
{
    // A match at the top wins over the envelopes, and an empty text there counts as no match, so
    // the fifth case goes on to data. The third finds nothing in data and moves on to dialog. A
    // key under "other" is not looked at, and an array has no fields.
    const struct { const char* answer; const char* found; } cases[] = {
        { R"({"websocketUrl":"wss://a","data":{"url":"wss://b"}})", "wss://a" },
        { R"({"data":{"url":"wss://b"}})", "wss://b" },
        { R"({"data":{"x":1},"dialog":{"wsUrl":"wss://c"}})", "wss://c" },
        { R"({"result":{"socketUrl":"wss://d"}})", "wss://d" },
        { R"({"websocketUrl":"","data":{"webSocketUrl":"wss://e"}})", "wss://e" },
        { R"({"other":{"url":"wss://f"}})", "" },
        { R"(["wss://g"])", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (answers::findField (juce::JSON::parse (c.answer), { "websocketUrl", "webSocketUrl", "wsUrl", "socketUrl", "url" }), c.found)
            << c.answer;

    // The uuid inside the named object comes before the flat key. In the next check that uuid is
    // empty, so the flat keys are tried, here inside data.
    EXPECT_EQ (answers::findUuid (juce::JSON::parse (R"({"session":{"uuid":"s-1"},"sessionUuid":"s-2"})"), "session", { "sessionUuid" }), "s-1");
    EXPECT_EQ (answers::findUuid (juce::JSON::parse (R"({"session":{"uuid":""},"data":{"session_uuid":"s-3"}})"), "session", { "sessionUuid", "session_uuid" }), "s-3");
}

TEST (GenerationRecords, OnlySecureOrLoopbackSocketAddressesPass)
{
    // Plain ws passes for the loopback hosts alone, and http is refused even there. The scheme is
    // compared without regard to case.
    const struct { const char* address; bool allowed; } cases[] = {
        { "wss://stream.example.org/run/1", true },
        { "WSS://stream.example.org", true },
        { "ws://127.0.0.1:47800/ws", true },
        { "ws://localhost:9000", true },
        { "ws://stream.example.org/run/1", false },
        { "http://127.0.0.1/ws", false },
        { "https://stream.example.org", false },
        { "file:///etc/passwd", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (addresses::isAllowedSocketAddress (c.address), c.allowed) << c.address;
}

TEST (GenerationRecords, APathSegmentKeepsAUuidAndEscapesEverythingElse)
{
    EXPECT_EQ (addresses::escapePathSegment ("3f2a9c1e-77b0-4d1e-9a51-0c2b7f1e8d44"), "3f2a9c1e-77b0-4d1e-9a51-0c2b7f1e8d44");
    // Dots are escaped along with the slashes, so the text can neither climb to a parent path nor
    // begin a query or fragment.
    EXPECT_EQ (addresses::escapePathSegment ("../users/user?x=1#y"), "%2E%2E%2Fusers%2Fuser%3Fx%3D1%23y");
    // Escaping works on UTF-8 bytes: the accented letter is two bytes and becomes %C3%A9.
    EXPECT_EQ (addresses::escapePathSegment (juce::String::fromUTF8 ("a b\n\xc3\xa9")), "a%20b%0A%C3%A9");
}
