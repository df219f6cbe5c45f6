/*
 * Checks how a "generate" message from the page becomes an upload request. The first tests call
 * the planning, settings and naming functions directly with parsed JSON. The later ones drive a
 * whole run through the page fixture: the message goes in, a preparation worker writes the audio,
 * and the outcome shows in `submitted` (what the service would get), `view.sent` (what the page
 * hears), `exports` and the workspace's clips. Order matters in these runs: a context mix reaches
 * the page before the request is submitted, and a melody that cannot be prepared ends the run
 * before either happens.
 */
#include "support/GenerationPage.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "workspace/GenerationAssembly.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using generation_assembly::ClipPlan;
using testing::GenerationPage;

// Builds a clip at 48 kHz without touching a file. `startSample` is the trim start inside the
// source, so `startSeconds` places the clip on the timeline while `startSample` shifts every cut
// position counted in the file.
WorkspaceState::DroppedClip readyClip (int id, double startSeconds, double durationSeconds, juce::int64 startSample)
{
    WorkspaceState::DroppedClip clip;
    clip.id = id;
    clip.ready = true;
    clip.startSeconds = startSeconds;
    clip.durationSeconds = durationSeconds;
    clip.sampleRate = 48000.0;
    clip.startSample = startSample;
    return clip;
}

TEST (GenerationAssembly, ContextClipsArePlacedAndCutToTheRange)
{
    WorkspaceState workspace;
    workspace.clips.push_back (readyClip (1, 2.0, 4.0, 1000));
    workspace.clips.push_back (readyClip (2, 0.0, 4.0, 0));
    // Clip 2 is held but not ready, so a request naming it must get the same answer as one naming
    // id 3, which is not held at all.
    workspace.clips.back().ready = false;

    struct Range { bool set; double start, end; };
    struct Case
    {
        const char* element;
        Range range;
        ClipPlan::Kind kind;
        double startTime, duration;
        juce::int64 first, last;
    };

    // Cut positions are the trim start plus the offset into the clip times 48000. With the page's
    // start at 1.0 the clip covers 1 to 5 s; a range of 3 to 10 keeps 3 to 5, so first is 1000 + 2
    // * 48000 = 97000 and last is 1000 + 4 * 48000 = 193000. A null `startTime` counts as given
    // and means 0, whereas an absent one falls back to the clip's own 2.0.
    const Case cases[] = {
        // No range: the used range at the page's start time, or at the clip's own place.
        { R"({"id":1,"startTime":1.0})", { false, 0, 0 }, ClipPlan::whole, 1.0, 4.0, 0, 0 },
        { R"({"id":1})", { false, 0, 0 }, ClipPlan::whole, 2.0, 4.0, 0, 0 },
        { R"({"id":1,"startTime":null})", { false, 0, 0 }, ClipPlan::whole, 0.0, 4.0, 0, 0 },
        // Inside the range: whole; overlapping: cut, counted from the trim start.
        { R"({"id":1,"startTime":1.0})", { true, 0.0, 5.0 }, ClipPlan::whole, 1.0, 4.0, 0, 0 },
        { R"({"id":1,"startTime":1.0})", { true, 3.0, 10.0 }, ClipPlan::cut, 3.0, 2.0, 97000, 193000 },
        { R"({"id":1,"startTime":1.0})", { true, 2.0, 4.0 }, ClipPlan::cut, 2.0, 2.0, 49000, 145000 },
        { R"({"id":1})", { true, 0.0, 3.0 }, ClipPlan::cut, 2.0, 1.0, 1000, 49000 },
        // Touching the range exactly at either end is outside it.
        { R"({"id":1,"startTime":1.0})", { true, 5.0, 8.0 }, ClipPlan::outside, 5.0, 0.0, 0, 0 },
        { R"({"id":1,"startTime":6.0})", { true, 0.0, 6.0 }, ClipPlan::outside, 6.0, 0.0, 0, 0 },
        // Unknown, unready or missing ids.
        { R"({"id":2})", { false, 0, 0 }, ClipPlan::missing, 0, 0, 0, 0 },
        { R"({"id":3})", { false, 0, 0 }, ClipPlan::missing, 0, 0, 0, 0 },
        { R"({"startTime":1.0})", { false, 0, 0 }, ClipPlan::missing, 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element + juce::String (c.range.set ? " in range" : ""));
        // The workspace takes start, end, set, while the table's `Range` puts the flag first, so
        // the fields are passed by name rather than copied across.
        workspace.contextRange = { c.range.start, c.range.end, c.range.set };
        const auto plan = generation_assembly::planContextClip (workspace, juce::JSON::parse (c.element));

        EXPECT_EQ (plan.kind, c.kind);
        // A missing clip has no place or length to compare; the zeros in those rows are filler.
        if (c.kind == ClipPlan::missing)
            continue;

        EXPECT_DOUBLE_EQ (plan.startTime, c.startTime);
        EXPECT_DOUBLE_EQ (plan.duration, c.duration);

        // Sample bounds are compared for cuts alone. The zeros in the whole and outside rows are
        // not expectations.
        if (c.kind == ClipPlan::cut)
        {
            EXPECT_EQ (plan.first, c.first);
            EXPECT_EQ (plan.last, c.last);
        }
    }
}

TEST (GenerationAssembly, SettingsReadEveryKeyAndSetOptionalOnesOnlyWhenPresent)
{
    // Mixed types are deliberate here: `stemsCount` arrives as the text "2" and must read as the
    // number 2, the 7 among the instruments must become "7", and the empty instrument name must be
    // kept instead of filtered out.
    const auto full = generation_assembly::settingsOf (juce::JSON::parse (R"({
        "requestId": "req-1", "promptMode": "instrument", "contextDuration": 8.5, "genre": "lofi", "bpm": 92,
        "timeSignature": "3/4", "key": "Am", "chatText": "warm", "language": "ko",
        "variations": 3, "instruments": ["Piano", "", 7], "stemsCount": "2"})"));

    EXPECT_EQ (full.requestId, "req-1");
    EXPECT_EQ (full.promptMode, "instrument");
    EXPECT_DOUBLE_EQ (full.contextDuration, 8.5);
    EXPECT_EQ (full.genre, "lofi");
    EXPECT_DOUBLE_EQ (full.bpm, 92.0);
    EXPECT_EQ (full.timeSignature, "3/4");
    EXPECT_EQ (full.key, "Am");
    EXPECT_EQ (full.chatText, "warm");
    EXPECT_EQ (full.language, "ko");
    EXPECT_EQ (full.variations, std::optional<int> (3));
    EXPECT_EQ (full.instruments, std::optional<juce::StringArray> (juce::StringArray { "Piano", "", "7" }));
    EXPECT_EQ (full.stemsCount, std::optional<int> (2));
    EXPECT_TRUE (full.sessionUuid.isEmpty());

    // Presence and validity are separate questions. A key that is there with an unusable value
    // still sets its optional: a plain string for `instruments` gives an empty list and a null
    // `stemsCount` gives 0. The absent `variations` stays unset, and the text "fast" reads as a
    // bpm of 0.
    const auto sparse = generation_assembly::settingsOf (juce::JSON::parse (R"({"requestId": 42, "instruments": "Piano", "stemsCount": null, "bpm": "fast"})"));
    EXPECT_EQ (sparse.requestId, "42");
    EXPECT_FALSE (sparse.variations.has_value());
    EXPECT_EQ (sparse.instruments, std::optional<juce::StringArray> (juce::StringArray {}));
    EXPECT_EQ (sparse.stemsCount, std::optional<int> (0));
    EXPECT_DOUBLE_EQ (sparse.bpm, 0.0);
    EXPECT_DOUBLE_EQ (sparse.contextDuration, 0.0);

    // A void var stands for a message without any object in it. Reading keys from it must give
    // empty text and unset optionals.
    const auto none = generation_assembly::settingsOf (juce::var());
    EXPECT_TRUE (none.requestId.isEmpty());
    EXPECT_FALSE (none.instruments.has_value());
    EXPECT_FALSE (none.stemsCount.has_value());
}

TEST (GenerationAssembly, MelodyUploadNamesHashTheFullPath)
{
    // Pins the exact name, since a run's melody is looked up by it elsewhere in these tests. The
    // hex digits follow from JUCE's 64-bit string hash, which multiplies by 101 for each
    // character: (97 * 101 + 98) * 101 + 99 = 999494, or f4046 in hex.
    EXPECT_EQ (generation_assembly::melodyUploadName ("abc"), "melody-f4046-upload.wav");
}

// Mixes material that should go with material that should not in one request, so that dropped
// entries are seen to leave the others, and their order, untouched.
TEST_F (GenerationPage, TheRequestCarriesTheClipsCutToTheRangeAndTheReferencesThatCanBeUploaded)
{
    const auto inside = addContextClip ("inside", 48000, 1.0);
    const auto overlapping = addContextClip ("overlapping", 96000, 3.0);
    const auto touching = addContextClip ("touching", 48000, 0.0);
    // At 48 kHz the clips cover 1 to 2 s, 3 to 5 s and 0 to 1 s. Against a range of 1 to 4 the
    // first is whole, the second loses its last second, and the third meets the range only at its
    // start, which counts as outside.
    workspace.contextRange = { 1.0, 4.0, true };
    // An end of -1 means up to the end of the file, so the first reference is untrimmed and can go
    // as its own file, while the second needs a copy of samples 4800 to 24000.
    addReference (1, "whole-ref", 0, -1);
    addReference (2, "trimmed-ref", 4800, 24000);
    workspace.melody.path = home / "gone.mid";
    workspace.melody.semitones = 2.0;
    workspace.clipsChanged = false;

    testing::LogCapture log;
    // The last context entry has no id, which is logged further down as clip -1, and reference 9
    // was not added. Both must be skipped without stopping the run.
    generate (R"({"requestId": "req-7", "promptMode": "instrument", "contextDuration": 3.0, "bpm": 100, "melody": false,
                  "context": [{"id": )" + juce::String (inside) + R"(, "startTime": 1.0},
                              {"id": )" + juce::String (overlapping) + R"(},
                              {"id": )" + juce::String (touching) + R"(, "startTime": 0.0},
                              {"startTime": 2.0}],
                  "references": [{"id": 1}, {"id": 2}, {"id": 9}]})");

    // An assertion that stops the test, because calling `front()` on an empty vector would be
    // undefined behaviour.
    ASSERT_EQ (submitted.size(), 1u);
    const auto& request = submitted.front();
    EXPECT_EQ (request.requestId, "req-7");

    ASSERT_EQ (request.context.size(), 2);
    EXPECT_EQ (request.context[0].id, inside);
    EXPECT_EQ (request.context[0].file, home / "inside.wav");
    EXPECT_DOUBLE_EQ (request.context[0].startTime, 1.0);
    EXPECT_DOUBLE_EQ (request.context[0].duration, 1.0);
    EXPECT_EQ (request.context[1].id, overlapping);
    // The second clip starts at 3 s and the range ends at 4, so one second is kept: samples 0 to
    // 48000 of its file, written as a copy.
    EXPECT_EQ (request.context[1].file, copyOf (home / "overlapping.wav", 0, 48000));
    EXPECT_DOUBLE_EQ (request.context[1].startTime, 3.0);
    EXPECT_DOUBLE_EQ (request.context[1].duration, 1.0);

    ASSERT_EQ (request.references.size(), 2);
    EXPECT_EQ (request.references[0], home / "whole-ref.wav");
    EXPECT_EQ (request.references[1], copyOf (home / "trimmed-ref.wav", 4800, 24000));

    // An untrimmed clip wholly inside the range goes as its own file.
    EXPECT_EQ (exports.joinIntoString (" | "), "inside.wav 0..-1 | overlapping.wav 0..48000 | trimmed-ref.wav 4800..24000");

    // A melody the page does not ask for (it shows none) is left out
    // without a word, whatever became of its file.
    EXPECT_FALSE (request.hasMelody());
    // The melody's 2 semitones must not leak into a request that carries no melody, so the
    // transposition stays 0.
    EXPECT_EQ (request.melodyName, "");
    EXPECT_DOUBLE_EQ (request.transpose, 0.0);
    EXPECT_FALSE (log.contains ("melody"));

    // Each dropped entry leaves a line saying why, and the totals count what the page named: two
    // of four clips and two of three references.
    EXPECT_TRUE (log.contains ("Context clip " + juce::String (touching) + " lies outside the Context range; not uploading it"));
    EXPECT_TRUE (log.contains ("Context clip -1 named by the page is missing or not ready; not uploading it"));
    EXPECT_TRUE (log.contains ("Context: 2 of 4 clip(s) named by the page will be uploaded"));
    EXPECT_TRUE (log.contains ("reference 9 named by the page is not held here; it will not be uploaded"));
    EXPECT_TRUE (log.contains ("references: 2 of 3 named by the page will be uploaded"));
}

// The mix is a result the user keeps, so this follows it through three places: the workspace's
// clips, the message to the page and its order against the submit.
TEST_F (GenerationPage, TheContextMixIsAddedAndSentBeforeTheRequestIsSubmitted)
{
    const auto first = addContextClip ("first", 48000, 1.0);
    const auto second = addContextClip ("second", 24000, 1.5);
    // Cleared after the clips are added, so that a true value at the end could come only from the
    // run itself.
    workspace.clipsChanged = false;

    // How many mixes the page had heard of when the request was submitted.
    size_t mixesSentBeforeSubmit = 0;
    // Counts at the moment of submission. Looking at the messages after the run could not tell
    // whether the mix was announced before or after the request went.
    onSubmit = [&] { mixesSentBeforeSubmit = view.sentNamed ("contextMixdown").size(); };

    // Dispatched directly so that the state between the handler's return and the worker's end can
    // be checked; no message loop runs until the wait below.
    view.dispatch ("generate", juce::JSON::parse (R"({"requestId": "req-mix", "contextDuration": 2.0, "context": [{"id": )" + juce::String (first)
                                                  + R"(}, {"id": )" + juce::String (second) + "}]}"));

    // A minute of context takes a while to mix: the handler leaves it to
    // the preparation worker and returns at once.
    EXPECT_TRUE (events->isPreparing());
    EXPECT_TRUE (view.sentNamed ("contextMixdown").empty());
    EXPECT_EQ (workspace.clips.size(), 2u);
    // The loop has to be pumped because the run is completed on the message thread: adding the
    // clip, telling the page and submitting all wait for it.
    ASSERT_TRUE (testing::pumpUntil ([this] { return ! events->isPreparing(); }, 20000));

    ASSERT_EQ (submitted.size(), 1u);
    ASSERT_EQ (mixesSentBeforeSubmit, 1u);
    ASSERT_EQ (workspace.clips.size(), 3u);

    const auto& mix = workspace.clips.back();
    EXPECT_EQ (mix.file, exportFolder.getChildFile ("context-mixdown-req-mix.wav"));
    EXPECT_EQ (mix.source, "Context mix");
    EXPECT_EQ (mix.tag, "mixdown:req-mix");
    EXPECT_TRUE (mix.generated);
    EXPECT_TRUE (mix.ready);
    // The mix begins where the earliest clip does, at 1.0, and lasts for the requested 2.0 s,
    // although the clips themselves end at 2.0: the first covers 1 to 2 s and the second 1.5 to 2.
    EXPECT_DOUBLE_EQ (mix.startSeconds, 1.0);
    EXPECT_DOUBLE_EQ (mix.durationSeconds, 2.0);
    EXPECT_FALSE (workspace.clipsChanged) << "the mix starts no key detection";

    const auto payload = view.sentNamed ("contextMixdown").front();
    EXPECT_EQ (payload["requestId"].toString(), "req-mix");
    // The page is given the workspace's own id for the new clip, so both sides mean the same clip
    // in later messages.
    EXPECT_EQ ((int) payload["id"], mix.id);
    EXPECT_EQ (payload["name"].toString(), "context-mixdown-req-mix");
    // The mix is not added to the upload: the request still holds the two source clips.
    EXPECT_TRUE (submitted.front().context.size() == 2);
}

TEST_F (GenerationPage, NoDurationMeansNoMixAndAMelodyRenderedUpToItsEnd)
{
    const auto clip = addContextClip ("only", 4800, 0.0);
    workspace.melody.path = writeMelody();
    // At 60 bpm a quarter note lasts one second, which makes the expected length of the rendering
    // easy to bound.
    melodyBpm = 60.0;

    generate (R"({"requestId": "req-nodur", "melody": true, "context": [{"id": )" + juce::String (clip) + "}]}");

    ASSERT_EQ (submitted.size(), 1u);
    EXPECT_TRUE (view.sentNamed ("contextMixdown").empty());
    EXPECT_EQ (workspace.clips.size(), 1u);

    const auto& request = submitted.front();
    ASSERT_TRUE (request.hasMelody());
    // The upload's file name comes from the hash of the MIDI file's full path, so the readable
    // name has to travel separately in `melodyName`.
    EXPECT_EQ (request.melody, exportFolder.getChildFile (generation_assembly::melodyUploadName (workspace.melody.path.getFullPathName())));
    EXPECT_EQ (request.melodyName, "tune.mid");

    // One quarter note at 60 bpm, then the release: not padded to 300 s.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (request.melody));
    ASSERT_NE (reader, nullptr);
    // The note alone takes 44100 samples and the release adds less than another second, so the
    // length must lie strictly between one and two seconds.
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_LT (reader->lengthInSamples, 2 * 44100);
    EXPECT_GT (reader->lengthInSamples, 44100);
}

TEST_F (GenerationPage, AMelodyThatCannotBeRenderedStopsTheRunBeforeTheServiceHearsOfIt)
{
    const auto clip = addContextClip ("only", 4800, 0.0);
    // Loaded as MIDI, then written over with something else.
    workspace.melody.path = writeMelody();
    // The path still names an existing file, so the run gets past the check for a melody that is
    // gone and fails at rendering instead.
    workspace.melody.path.replaceWithText ("not a MIDI file");
    const testing::LogCapture log (log::error);

    generate (R"({"requestId": "req-tune", "melody": true, "contextDuration": 1.0, "context": [{"id": )" + juce::String (clip) + "}]}");

    EXPECT_TRUE (submitted.empty());
    // The request gives a duration and a usable clip, so a mix would have been due. Its absence
    // shows that a failed melody also keeps the mix from the page.
    EXPECT_TRUE (view.sentNamed ("contextMixdown").empty());
    const auto answers = view.sentNamed ("generation");
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["status"].toString(), "failed");
    EXPECT_EQ (answers[0]["messageCode"].toString(), "melodyNotRendered");
    EXPECT_EQ (answers[0]["file"].toString(), "tune.mid");
    EXPECT_EQ (answers[0]["message"].toString(),
               "Not sent: the melody in \"tune.mid\" could not be rendered (is it still a MIDI file? is the disk full?). No tokens were used.");
    EXPECT_TRUE (log.contains ("the melody tune.mid could not be rendered, so the run is not sent")) << log.text();
}

TEST_F (GenerationPage, APaddedMelodyTakesTheContextDuration)
{
    workspace.melody.path = writeMelody();

    // No context is named at all, yet the run goes through and the duration still sets the
    // melody's length: 8 * 44100 = 352800 samples, silence included.
    generate (R"({"requestId": "req-pad", "melody": true, "contextDuration": 8})");

    ASSERT_EQ (submitted.size(), 1u);
    ASSERT_TRUE (submitted.front().hasMelody());
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (submitted.front().melody));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 8 * 44100);
}

TEST_F (GenerationPage, AMelodyForAContextLongerThanARunCoversIsCutToTheLongestContext)
{
    workspace.melody.path = writeMelody();
    const testing::LogCapture log (log::warn);

    // The numbers are spliced into the JSON as text, which lets one of them use exponent notation.
    // The huge one would give an absurd sample count if the length were worked out before it was
    // limited.
    for (const auto* duration : { "1e12", "3600.5" })
    {
        SCOPED_TRACE (duration);
        // Without this the second round would find two requests and read the first one's melody.
        submitted.clear();
        generate (juce::String (R"({"requestId": "req-long", "melody": true, "contextDuration": )") + duration + "}");

        ASSERT_EQ (submitted.size(), 1u);
        ASSERT_TRUE (submitted.front().hasMelody());
        EXPECT_EQ (submitted.front().melodyName, "tune.mid");

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (submitted.front().melody));
        ASSERT_NE (reader, nullptr);
        // The limit is logged as 60.05 s, which is roughly 2.65 million samples at 44.1 kHz. A
        // partial sample is rounded up.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) std::ceil (generation_assembly::longestContextSeconds * 44100.0));
    }

    // The capture spans both rounds; the 3600.50 belongs to the second.
    EXPECT_TRUE (log.contains ("melody cut to 60.05 s: the page asked for a context of 3600.50 s"));
}

TEST_F (GenerationPage, ARefusedSubmitStillLeavesTheMixAndThePageHearsTheRefusal)
{
    // The real service: nobody is signed in, so the balance is 0.
    events = nullptr;
    makeEvents (true);

    // Stands in for the owner that normally passes the service's change notices on. Without it the
    // events object would not learn that the request was refused, and the page would hear nothing.
    struct Relay final : juce::ChangeListener
    {
        GenerationEvents* target = nullptr;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { target->generationServiceChanged(); }
    } relay;
    relay.target = events.get();
    processor.generationService.addChangeListener (&relay);

    const auto clip = addContextClip ("ctx", 4800, 0.0);
    generate (R"({"requestId": "req-broke", "contextDuration": 0.1, "context": [{"id": )" + juce::String (clip) + "}]}");

    // An expectation that lets the test go on after a timeout, so the next line still removes the
    // listener. `relay` lives on this stack and must not stay registered once the test returns.
    EXPECT_TRUE (testing::pumpUntil ([this] { return ! view.sentNamed ("generation").empty(); }));
    processor.generationService.removeChangeListener (&relay);

    ASSERT_GE (view.sent.size(), 2u);
    EXPECT_EQ (view.sent[0].name, "contextMixdown");
    EXPECT_EQ (view.sent[1].name, "generation");

    // The last state is taken because the service may report more than one on the way to the
    // refusal.
    const auto state = view.sentNamed ("generation").back();
    EXPECT_EQ (state["status"].toString(), "failed");
    EXPECT_EQ (state["requestId"].toString(), "req-broke");
    EXPECT_EQ (state["message"].toString(), "You're out of tokens.");
    EXPECT_EQ ((int) state["httpStatus"], 402);
    // The mix was added before the submit, and a refusal does not take it back out of the
    // workspace.
    EXPECT_EQ (workspace.clips.back().tag, "mixdown:req-broke");
}

TEST_F (GenerationPage, WithoutAnExportFolderNothingIsWrittenAndTheRequestStillGoes)
{
    // The export folder was refused (a link, or another user's).
    refuseExportFolder = true;
    const auto clip = addContextClip ("ctx", 4800, 0.0);

    generate (R"({"requestId": "req-nofolder", "contextDuration": 0.1, "context": [{"id": )" + juce::String (clip) + "}]}");

    ASSERT_EQ (submitted.size(), 1u);
    EXPECT_FALSE (submitted.front().hasMelody());
    // The clip is untrimmed and goes as its own file, so it needs no export folder. Just the mix
    // is lost.
    EXPECT_EQ (submitted.front().context.size(), 1);
    EXPECT_TRUE (view.sentNamed ("contextMixdown").empty());
    EXPECT_EQ (workspace.clips.size(), 1u);
    // Joining a name to an empty `juce::File` gives a path at the root of the disk, so this makes
    // sure a refused folder is not used as if it were one.
    EXPECT_FALSE (juce::File ("/context-mixdown-req-nofolder.wav").exists());
}

TEST_F (GenerationPage, AMelodyThePageShowsThatIsGoneOrCannotBeWrittenStopsTheRunBeforeTheServiceHearsOfIt)
{
    struct Case
    {
        const char* what;
        /** Done when Generate is pressed, or on the worker just before the
            clip's copy (after the run was planned). */
        std::function<void (const juce::File& melody)> spoil;
        bool onWorker;
        const char* code;
        /** The melody is forgotten and the page told. */
        bool forgotten;
    };

    // The path the melody's audio would be written to, worked out just as the run does it, so that
    // a case can block it.
    const auto target = [this] (const juce::File& melody)
    {
        return exportFolder.getChildFile (generation_assembly::melodyUploadName (melody.getFullPathName()));
    };

    // A folder at the melody's path counts as gone because it is not a file. In the last case,
    // creating a child folder turns the output path itself into a folder that is not empty, so no
    // file can take its place.
    const Case cases[] = {
        { "deleted", [] (const juce::File& m) { m.deleteFile(); }, false, "melodyGone", true },
        { "renamed", [] (const juce::File& m) { m.moveFileTo (m.getSiblingFile ("tune (old).mid")); }, false, "melodyGone", true },
        { "a folder in its place", [] (const juce::File& m) { m.deleteFile(); m.createDirectory(); }, false, "melodyGone", true },
        { "deleted while the run is prepared", [] (const juce::File& m) { m.deleteFile(); }, true, "melodyGone", true },
        { "no export folder", [this] (const juce::File&) { refuseExportFolder = true; }, false, "melodyNotWritten", false },
        { "a folder where its audio goes", [&] (const juce::File& m) { target (m).getChildFile ("x").createDirectory(); }, false,
          "melodyNotWritten", false },
    };

    int run = 0;
    juce::StringArray messages;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        (home / "tune.mid").deleteRecursively();
        // Every case starts from fresh files and empty records, since the one before may have
        // deleted the melody, put a folder in its place or refused the export folder.
        exportFolder.deleteRecursively();
        refuseExportFolder = false;
        view.sent.clear();
        exports.clear();
        workspace.clips.clear();
        const auto clip = addContextClip ("only", 4800, 0.0);
        const auto melody = writeMelody();
        workspace.melody.path = melody;
        // The previous hook holds references to that round's locals, so it has to go before
        // anything can call it.
        beforeCopy = nullptr;

        if (c.onWorker)
            beforeCopy = [&] (const juce::File&) { c.spoil (melody); };
        else
            c.spoil (melody);

        const testing::LogCapture log (log::error);
        const auto requestId = "req-" + juce::String (++run);
        generate (R"({"requestId": ")" + requestId + R"(", "melody": true, "contextDuration": 0.1, "context": [{"id": )"
                  + juce::String (clip) + "}]}");

        // Nothing went to the service, and no mix of a run that never went.
        EXPECT_TRUE (submitted.empty());
        EXPECT_TRUE (view.sentNamed ("contextMixdown").empty());
        // A melody found gone in the handler ends the run before any export is asked for. On the
        // worker the clip's export has already been asked for when the melody disappears, hence
        // one.
        EXPECT_EQ (exports.size(), c.onWorker ? 1 : 0) << "nothing is written for a run refused when it is asked for";

        const auto answers = view.sentNamed ("generation");
        ASSERT_EQ (answers.size(), 1u);
        EXPECT_EQ (answers[0]["status"].toString(), "failed");
        EXPECT_EQ (answers[0]["requestId"].toString(), requestId);
        EXPECT_EQ (answers[0]["messageCode"].toString(), c.code);
        EXPECT_EQ (answers[0]["file"].toString(), "tune.mid");
        EXPECT_TRUE (answers[0]["message"].toString().startsWith ("Not sent: ")) << answers[0]["message"].toString();
        EXPECT_TRUE (answers[0]["message"].toString().contains ("\"tune.mid\"")) << answers[0]["message"].toString();
        EXPECT_TRUE (answers[0]["message"].toString().endsWith ("No tokens were used."));
        messages.add (answers[0]["message"].toString());
        EXPECT_TRUE (log.contains ("the melody tune.mid ")) << log.text();
        EXPECT_TRUE (log.contains (", so the run is not sent")) << log.text();

        // A melody that is gone is no longer shown: the page hears so
        // before it hears why the run did not go.
        juce::StringArray names;
        for (const auto& sent : view.sent)
            names.add (sent.name);

        // The names are compared as a whole list, which checks both the order and that nothing
        // else was sent. The empty object is how the page is told that no melody is loaded.
        if (c.forgotten)
        {
            EXPECT_EQ (workspace.melody.path, juce::File());
            EXPECT_EQ (names, juce::StringArray ({ "melody", "generation" }));
            EXPECT_EQ (juce::JSON::toString (view.sentNamed ("melody").back(), true), "{}");
        }
        else
        {
            // Here the MIDI file is intact and just its audio could not be written, so the melody
            // stays loaded.
            EXPECT_EQ (workspace.melody.path, melody);
            EXPECT_EQ (names, juce::StringArray ({ "generation" }));
        }
    }

    // The messages for the user, whole.
    EXPECT_EQ (messages[0], "Not sent: the melody \"tune.mid\" is no longer where it was loaded from. No tokens were used.");
    EXPECT_EQ (messages[messages.size() - 1],
               "Not sent: the audio of the melody in \"tune.mid\" could not be written (its folder refused it). No tokens were used.");
}

} // namespace
} // namespace quill_ark
