/*
 * Runs ReferenceEvents against a recording page, a plain WorkspaceState and scripted file dialogs,
 * using audio files written to a temporary folder. Files enter through addDroppedReferences or an
 * answered dialog; edits enter as page events sent with view.dispatch. Tests then compare two
 * results, the entries in workspace.references and the "references" and "rejectedDrop" messages in
 * view.sent. Because that record keeps growing, a test that asserts exact messages either clears
 * it first or starts from an empty one. A second fixture adds a FileRecheck, so that files changed
 * on disk are noticed without a page event.
 */
#include "foundation/AudioFormats.h"
#include "plugin/RecordingPageView.h"
#include "foundation/AudioLengths.h"
#include "foundation/FileStamp.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/Rechecks.h"
#include "support/RewriteKeepingTimes.h"
#include "support/ScriptedFileDialogs.h"
#include "support/TemporaryFolder.h"
#include "workspace/ReferenceEvents.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quill_ark
{
namespace
{
using testing::ScriptedFileDialogs;
using testing::TemporaryFolder;

// Turns sample counts into seconds throughout: 16000 samples are 2 s, and 240000 are the 30 s a
// longer file is cut to.
constexpr double rate = 8000.0;

struct ReferencePage : ::testing::Test
{
    TemporaryFolder folder;
    WorkspaceState workspace;
    RecordingPageView view;
    ScriptedFileDialogs dialogs;
    juce::AudioFormatManager formats;
    // Declared last so that it is destroyed first, while the view, workspace, formats and dialogs
    // it was built on still exist.
    std::unique_ptr<ReferenceEvents> events;

    // Handlers must be registered before a test calls view.dispatch, since the page events reach
    // ReferenceEvents through them.
    void SetUp() override
    {
        registerAudioFormats (formats);
        events = std::make_unique<ReferenceEvents> (view, workspace, formats, dialogs);
        events->registerHandlers();
    }

    /** A silent mono WAV of the given number of samples at 8 kHz. */
    juce::String wav (const juce::String& name, juce::int64 samples)
    {
        const auto file = folder / name;
        // The buffer's samples start out uninitialised, so it is cleared before writing. Its size
        // is an int, which is why the count is narrowed.
        juce::AudioBuffer<float> silence (1, (int) samples);
        silence.clear();
        juce::WavAudioFormat format;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE (testing::writeAudioFile (format, file, silence, rate, 16));
        return file.getFullPathName();
    }

    // Needs at least one "rejectedDrop" in the record, as back() on an empty result is undefined.
    // An empty reason means that nothing was refused.
    juce::String lastReason() const { return view.sentNamed ("rejectedDrop").back()["reason"].toString(); }
    // The newest list the page was sent, with the same need for at least one message since the
    // record was last cleared.
    juce::var lastList() const { return view.sentNamed ("references").back()["references"]; }

    // Names in sending order, so one comparison checks which messages went out, their order and
    // that there were no others.
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& s : view.sent)
            result.add (s.name);
        return result;
    }
};

TEST_F (ReferencePage, LongFilesAreCutToTheirMiddleAndShortOnesRefused)
{
    struct Case
    {
        juce::int64 samples;
        const char* reason;
        juce::int64 start, end;
        double duration;
    };

    // The rows sit on both sides of the two limits: 1.9 s is refused but 1.95 s taken, and 30.05 s
    // stays whole but 30.06 s is cut. For 45 s the excess is 15 s, half of it is 7.5 s, and 7.5 *
    // 8000 gives the start of 60000.
    const Case cases[] = {
        { 15200, "tooShort", 0, 0, 0.0 },            // 1.9 s
        { 15600, "", 0, 15600, 1.95 },               // 1.95 s
        { 240400, "", 0, 240400, 30.05 },            // 30.05 s stays whole
        { 240480, "", 0, 240000, 30.0 },             // 30.06 s: half the excess rounds to 0.0 s
        { 360000, "", 60000, 300000, 30.0 },         // 45 s: 7.5 s .. 37.5 s
    };

    for (const auto& c : cases)
    {
        view.sent.clear();
        // Drops the reference of the previous case, so that the list holds one entry at most.
        // Clearing may itself send a list, hence the record is emptied again afterwards.
        events->clearReferences();
        view.sent.clear();
        const auto path = wav ("take " + juce::String (c.samples) + ".wav", c.samples);
        events->addDroppedReferences ({ path }, {});

        EXPECT_EQ (lastReason(), c.reason) << c.samples;

        if (juce::String (c.reason).isNotEmpty())
        {
            // A drop that adds nothing sends no list, only the reason.
            EXPECT_TRUE (workspace.references.empty());
            EXPECT_EQ (names(), juce::StringArray ({ "rejectedDrop" }));
            continue;
        }

        // The list goes out before the verdict, and the verdict is sent even when its reason is
        // empty.
        EXPECT_EQ (names(), juce::StringArray ({ "references", "rejectedDrop" }));
        ASSERT_EQ (workspace.references.size(), 1u);
        const auto& r = workspace.references[0];
        EXPECT_EQ (r.startSample, c.start) << c.samples;
        EXPECT_EQ (r.endSample, c.end) << c.samples;
        EXPECT_DOUBLE_EQ (r.durationSeconds, c.duration) << c.samples;
        EXPECT_DOUBLE_EQ (r.sourceDurationSeconds, (double) c.samples / rate);

        const auto sent = lastList()[0];
        EXPECT_DOUBLE_EQ ((double) sent["trimStartSeconds"], (double) c.start / rate);
        EXPECT_DOUBLE_EQ ((double) sent["trimEndSeconds"], (double) c.end / rate);
        const auto version = "v=" + file_stamp::token (file_stamp::of (path));
        // The id is read from the entry because ids keep counting across the cases. The range is
        // in samples, so the 45 s file ends in "&range=60000-300000", and another crop gives
        // another address.
        EXPECT_EQ (sent["audioUrl"].toString(), "juce://juce.backend/reference-audio/" + juce::String (r.id) + ".wav?" + version
                                                     + "&range=" + juce::String (c.start) + "-" + juce::String (c.end));
        // The source address carries the file's version but no range, since it stands for the
        // uncropped file.
        EXPECT_EQ (sent["sourceAudioUrl"].toString(), "juce://juce.backend/reference-source-audio/" + juce::String (r.id) + ".wav?" + version);

        // The upload is the used share of the file.
        const auto size = juce::File (path).getSize();
        // The share is cut down to whole bytes. For the 45 s file it is 30 / 45, two thirds of the
        // size on disk.
        EXPECT_EQ ((juce::int64) sent["uploadBytes"], (juce::int64) ((double) size * c.duration / ((double) c.samples / rate)));
    }
}

TEST_F (ReferencePage, AReferenceWrittenOverGetsNewAddressesSoThePageFetchesItAgain)
{
    const auto path = wav ("take.wav", 16000);
    events->addDroppedReferences ({ path }, {});
    juce::MemoryBlock other;
    // Holds the same silence at the same length as take.wav, so neither size nor duration can give
    // the change away; the stamp has to.
    juce::File (wav ("other.wav", 16000)).loadFileAsData (other);

    // At the same size with its times put back (a tagger, `cp -p`), or
    // replaced by a rename.
    for (const auto how : { testing::Rewrite::inPlace, testing::Rewrite::byRename })
    {
        // Taken anew in each round, so the rename is compared with the addresses that followed the
        // in-place rewrite, not with the first ones.
        const auto before = lastList()[0];
        ASSERT_TRUE (testing::rewriteKeepingTimes (juce::File (path), other, how));
        // Nothing is dropped again: sending the list must be enough to pick up the file's new
        // stamp.
        events->sendReferences();

        EXPECT_NE (lastList()[0]["audioUrl"].toString(), before["audioUrl"].toString());
        EXPECT_NE (lastList()[0]["sourceAudioUrl"].toString(), before["sourceAudioUrl"].toString());
    }
}

TEST_F (ReferencePage, AFileWhoseLengthMustBeCountedIsCountedOffTheMessageThreadThenAdded)
{
    // An Ogg stream's length is known only once it has been decoded.
    const auto write = [this] (const juce::String& name, double seconds)
    {
        const auto file = folder / name;
        juce::OggVorbisAudioFormat ogg;
        // The length is seconds times 22050, so 3.0 gives 66150 samples, while the 1 s file falls
        // under the minimum length.
        EXPECT_TRUE (testing::writeAudioFile (ogg, file, testing::makeSine (1, (int) (seconds * 22050), 22050.0), 22050.0, 16, 4));
        return file;
    };
    const auto song = write ("song.ogg", 3.0);
    const auto blip = write ("blip.ogg", 1.0);

    events->addDroppedReferences ({ song.getFullPathName(), blip.getFullPathName() }, {});

    // Checked before the message loop is pumped, so a reference found here would have been added
    // inside the drop call itself.
    EXPECT_TRUE (workspace.references.empty()) << "not decoded on the message thread";
    // One drop of two files leads to three "rejectedDrop" messages, so a drop with files still to
    // be counted reports more than once. The reason is read only after the last has arrived.
    ASSERT_TRUE (testing::pumpUntil ([this] { return view.sentNamed ("rejectedDrop").size() == 3; }));

    ASSERT_EQ (workspace.references.size(), 1u);
    EXPECT_EQ (workspace.references[0].file, song);
    EXPECT_NEAR (workspace.references[0].durationSeconds, 3.0, 0.01);
    // The counted length stays available through audio_lengths::known. It equals endSample here
    // because a 3 s file is used whole.
    EXPECT_EQ (audio_lengths::known (song), workspace.references[0].endSample);
    EXPECT_EQ (lastReason(), "tooShort"); // the second, once counted
}

TEST_F (ReferencePage, SevenFilesFillTheListAndTheSeventhIsOverTheLimit)
{
    juce::StringArray paths;
    for (int i = 0; i < 7; ++i)
        paths.add (wav ("r" + juce::String (i) + ".wav", 16000));

    // All seven go in as one drop, which must give a single list message rather than one for each
    // file added.
    events->addDroppedReferences (paths, {});

    ASSERT_EQ (workspace.references.size(), 6u);
    // Ids start at 1 and follow the order of the paths.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (workspace.references[(std::size_t) i].id, i + 1);
    EXPECT_EQ (names(), juce::StringArray ({ "references", "rejectedDrop" }));
    EXPECT_EQ (lastReason(), "limit");
    EXPECT_EQ (lastList().size(), 6);

    // Ids count on after a clear.
    view.dispatch ("clearReferences", {});
    events->addDroppedReferences ({ paths[6] }, {});
    // The refused seventh file used up no id: six were given out before the clear, so the next is
    // 7.
    EXPECT_EQ (workspace.references.at (0).id, 7);
}

TEST_F (ReferencePage, OnlyTheFirstRefusalIsReported)
{
    const auto a = wav ("a.wav", 16000);
    const auto text = folder / "notes.txt";
    ASSERT_TRUE (text.replaceWithText ("x"));

    events->addDroppedReferences ({ a }, {});
    view.sent.clear();
    // Both paths are refused, the text file for its format and a.wav because it is already listed.
    // The first in drop order decides the reason, and no list is sent because nothing was added.
    events->addDroppedReferences ({ text.getFullPathName(), a }, {});
    EXPECT_EQ (names(), juce::StringArray ({ "rejectedDrop" }));
    EXPECT_EQ (lastReason(), "format");
    // The refusal tells the page which formats are supported, six entries in all.
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back()["supported"].size(), 6);

    // A reason the caller already has wins over the ones found here.
    events->addDroppedReferences ({ a }, "unreadable");
    // a.wav is still a duplicate here, yet the reason passed in by the caller is the one sent.
    EXPECT_EQ (lastReason(), "unreadable");

    events->addDroppedReferences ({ a }, {});
    EXPECT_EQ (lastReason(), "duplicate");
    EXPECT_EQ (workspace.references.size(), 1u);
}

TEST_F (ReferencePage, FormatsNoDecoderReadsAreRefused)
{
    for (const auto* name : { "song.m4a", "song.aac", "song.opus", "song.txt" })
    {
        // The files exist but hold only "x". Their extension is what refuses them, as an
        // unreadable file with an accepted extension is kept.
        ASSERT_TRUE ((folder / name).replaceWithText ("x"));
        events->addDroppedReferences ({ (folder / name).getFullPathName() }, {});
        EXPECT_EQ (lastReason(), "format") << name;
    }

    EXPECT_TRUE (workspace.references.empty());
    EXPECT_TRUE (view.sentNamed ("references").empty());

    // The accepted extensions, whatever their case.
    for (const auto* name : { "one.WAV", "two.flac", "three.Ogg", "four.aiff", "five.aif", "six.mp3" })
        events->addDroppedReferences ({ (folder / name).getFullPathName() }, {});

    // None of these six files was written, so the extension alone lets them in. Six is also the
    // most the list takes, so a further name in the loop would be refused.
    EXPECT_EQ (workspace.references.size(), 6u);
}

TEST_F (ReferencePage, PathsThatDifferInCaseAreDifferentFiles)
{
    // Needs a case-sensitive file system; on another the second call would write over the first
    // file instead of making a new one.
    events->addDroppedReferences ({ wav ("take.wav", 16000), wav ("Take.wav", 16000) }, {});
    EXPECT_EQ (workspace.references.size(), 2u);
    EXPECT_EQ (lastReason(), "");
}

TEST_F (ReferencePage, AMelodyFileLimitsTheListToOne)
{
    const auto melody = folder / "tune.mid";
    ASSERT_TRUE (melody.replaceWithText ("MThd"));
    // The melody file has to exist on disk for the lower limit to apply, which the deletion below
    // relies on.
    workspace.melody.path = melody;

    events->addDroppedReferences ({ wav ("a.wav", 16000), wav ("b.wav", 16000) }, {});
    EXPECT_EQ (workspace.references.size(), 1u);
    // The first file is taken and the second gets its own reason, distinct from the "limit" of a
    // full list.
    EXPECT_EQ (lastReason(), "melodyLimit");

    // Only the file goes; workspace.melody.path still names it. The limit therefore follows the
    // file's presence, not whether a path is set.
    ASSERT_TRUE (melody.deleteFile());
    events->addDroppedReferences ({ wav ("b.wav", 16000) }, {});
    EXPECT_EQ (workspace.references.size(), 2u);
    EXPECT_EQ (lastReason(), "");
}

TEST_F (ReferencePage, UnreadableFilesAreKeptWithoutAudioAndPipesAreNeverOpened)
{
    const auto fifo = folder / "pipe.wav";
    // Opening a pipe for reading blocks until something opens it for writing. Nothing does here,
    // so code that opened it would hang the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto broken = folder / "broken.wav";
    ASSERT_TRUE (broken.replaceWithText ("not audio"));

    events->addDroppedReferences ({ fifo.getFullPathName(), broken.getFullPathName(), (folder / "gone.flac").getFullPathName() }, {});

    // Pipe, broken file and absent file are all taken without a refusal; only their measurements
    // are lacking.
    ASSERT_EQ (workspace.references.size(), 3u);
    EXPECT_EQ (lastReason(), "");

    for (int i = 0; i < 3; ++i)
    {
        const auto& r = workspace.references[(std::size_t) i];
        // An entry without audio has rate 0 and end -1, so code that divides by the rate or uses
        // the end must check first. The page gets 0.0 as the trim end, not a value worked out from
        // -1.
        EXPECT_EQ (r.sampleRate, 0.0);
        EXPECT_EQ (r.endSample, -1);
        EXPECT_EQ (r.durationSeconds, 0.0);
        const auto sent = lastList()[i];
        EXPECT_EQ (sent["audioUrl"].toString(), "");
        EXPECT_EQ (sent["sourceAudioUrl"].toString(), "");
        EXPECT_EQ ((double) sent["trimEndSeconds"], 0.0);
    }

    // With no duration to take a share of, the whole size on disk is reported, and 0 for a file
    // that does not exist.
    EXPECT_EQ ((juce::int64) lastList()[1]["uploadBytes"], broken.getSize());
    EXPECT_EQ ((juce::int64) lastList()[2]["uploadBytes"], 0);

    // An unreadable reference can be removed but not trimmed.
    view.sent.clear();
    view.dispatch ("trimReference", juce::JSON::parse (R"({"id": 1, "startSeconds": 0, "endSeconds": 1})"));
    // An ignored trim sends nothing at all, not even an unchanged list.
    EXPECT_TRUE (view.sent.empty());
    view.dispatch ("removeReference", juce::JSON::parse (R"({"id": 1})"));
    EXPECT_EQ (lastList().size(), 2);
}

TEST_F (ReferencePage, TrimmingSetsTheUsedRange)
{
    events->addDroppedReferences ({ wav ("ten.wav", 80000) }, {});
    const auto trim = [this] (const char* json)
    {
        // Clearing first means each check sees only what this one trim sent.
        view.sent.clear();
        view.dispatch ("trimReference", juce::JSON::parse (json));
    };
    // Refers to the entry inside the list, so it shows each trim as it happens. It holds only
    // while no reference is added or removed.
    const auto& r = workspace.references.at (0);

    // Seconds become samples at the file's rate: 2.5 * 8000 = 20000 and 4 * 8000 = 32000.
    trim (R"({"id": 1, "startSeconds": 2.5, "endSeconds": 4})");
    EXPECT_EQ (r.startSample, 20000);
    EXPECT_EQ (r.endSample, 32000);
    EXPECT_DOUBLE_EQ (r.durationSeconds, 1.5);
    EXPECT_EQ (names(), juce::StringArray ({ "references" }));

    trim (R"({"id": 1, "startSeconds": 3, "endSeconds": 0})"); // to the file's end
    EXPECT_EQ (r.startSample, 24000);
    EXPECT_EQ (r.endSample, 80000);

    trim (R"({"id": 1, "startSeconds": -4, "endSeconds": 99})"); // clamped to the file
    EXPECT_EQ (r.startSample, 0);
    EXPECT_EQ (r.endSample, 80000);

    // In turn: an end before the start, an unknown id, no id, and a start at the very end of the
    // 10 s file, which leaves an empty range. Each must keep the 0 to 80000 set by the trim
    // before.
    for (const auto* ignored : { R"({"id": 1, "startSeconds": 4, "endSeconds": 3})", R"({"id": 2, "startSeconds": 1})",
                                 R"({"startSeconds": 1})", R"({"id": 1, "startSeconds": 10, "endSeconds": 0})" })
    {
        trim (ignored);
        EXPECT_TRUE (view.sent.empty()) << ignored;
        EXPECT_EQ (r.startSample, 0);
        EXPECT_EQ (r.endSample, 80000);
    }
}

TEST_F (ReferencePage, ACropLongerThanAReferenceMayBeKeepsItsFirstThirtySeconds)
{
    // 100 s: added as its middle 30 s.
    events->addDroppedReferences ({ wav ("long.wav", 800000) }, {});
    const auto& r = workspace.references.at (0);
    // Must be in place before the trims, whose warnings are counted at the end.
    const testing::LogCapture log (log::warn);

    struct Case { const char* event; juce::int64 start, end; bool cut; };
    // The range is clamped to the file before its length is judged. The second row asks for 10 s
    // to 99999 s, becomes 10 s to 100 s, and is then cut to 80000 + 240000 = 320000. Unlike a
    // fresh drop, which keeps the middle, a long crop keeps its start.
    const Case cases[] = {
        { R"({"id": 1, "startSeconds": 0, "endSeconds": 0})", 0, 240000, true },          // the page's reset to the whole file
        { R"({"id": 1, "startSeconds": 10, "endSeconds": 99999})", 80000, 320000, true },   // forged
        { R"({"id": 1, "startSeconds": 5, "endSeconds": 35.05})", 40000, 280400, false },  // as long as a reference may be
        { R"({"id": 1, "startSeconds": 90, "endSeconds": 0})", 720000, 800000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.event);
        view.sent.clear();
        view.dispatch ("trimReference", juce::JSON::parse (c.event));

        EXPECT_EQ (r.startSample, c.start);
        EXPECT_EQ (r.endSample, c.end);
        EXPECT_DOUBLE_EQ (r.durationSeconds, (double) (c.end - c.start) / rate);

        // The page is told what was kept.
        ASSERT_EQ (names(), juce::StringArray ({ "references" }));
        EXPECT_DOUBLE_EQ ((double) lastList()[0]["trimStartSeconds"], (double) c.start / rate);
        EXPECT_DOUBLE_EQ ((double) lastList()[0]["trimEndSeconds"], (double) c.end / rate);
    }

    // One warning for each of the two rows that were cut; a crop of 30.05 s passes without one.
    EXPECT_EQ (log.count ("is longer than a reference may be; keeping its first 30s"), 2);
    EXPECT_TRUE (log.contains ("reference 1: a crop of 100.00s is longer than a reference may be; keeping its first 30s"));
}

TEST_F (ReferencePage, RemovingAndClearingSendOnlyWhenSomethingWent)
{
    events->addDroppedReferences ({ wav ("a.wav", 16000), wav ("b.wav", 16000) }, {});
    view.sent.clear();

    // Neither an unknown id nor a missing one may remove an entry or make the page redraw its
    // list.
    view.dispatch ("removeReference", juce::JSON::parse (R"({"id": 7})"));
    view.dispatch ("removeReference", juce::JSON::parse ("{}"));
    EXPECT_TRUE (view.sent.empty());

    view.dispatch ("removeReference", juce::JSON::parse (R"({"id": 1})"));
    ASSERT_EQ (lastList().size(), 1);
    // The remaining entry keeps its id; ids are not positions and do not close up after a removal.
    EXPECT_EQ ((int) lastList()[0]["id"], 2);

    view.dispatch ("clearReferences", {});
    EXPECT_EQ (lastList().size(), 0);
    view.sent.clear();
    view.dispatch ("clearReferences", {});
    EXPECT_TRUE (view.sent.empty());
}

TEST_F (ReferencePage, TheDialogTakesSeveralAudioFilesAndACancelClearsTheNotice)
{
    view.dispatch ("importReferences", {});
    view.dispatch ("importReferences", {});

    // Both requests are recorded, but only one dialog is left open, so a repeated click does not
    // pile them up.
    ASSERT_EQ (dialogs.requests.size(), 2u);
    EXPECT_EQ (dialogs.requests[1].title, "Add audio references");
    EXPECT_EQ (dialogs.requests[1].patterns, "*.wav;*.mp3;*.flac;*.aif;*.aiff;*.ogg");
    EXPECT_TRUE (dialogs.requests[1].multiple);
    EXPECT_EQ (dialogs.openCount(), 1u);

    // An empty answer stands for a cancel. It sends an empty reason and no list, as no reference
    // changed.
    ASSERT_TRUE (dialogs.answer ({}));
    EXPECT_EQ (names(), juce::StringArray ({ "rejectedDrop" }));
    EXPECT_EQ (lastReason(), "");

    view.dispatch ("importReferences", {});
    ASSERT_TRUE (dialogs.answer ({ juce::File (wav ("a.wav", 16000)), juce::File (wav ("b.wav", 16000)) }));
    EXPECT_EQ (workspace.references.size(), 2u);
}

TEST_F (ReferencePage, ARefusedAnswerAddsNothingAndTheReferencesSayWhy)
{
    view.dispatch ("importReferences", {});
    ASSERT_TRUE (dialogs.refuse (FileDialogs::unsafeAnswer));

    EXPECT_TRUE (workspace.references.empty());
    EXPECT_EQ (names(), juce::StringArray ({ "rejectedDrop" }));
    // The zone tells the page that the refusal belongs to the references.
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back()["zone"].toString(), "reference");
    EXPECT_EQ (lastReason(), "unsafeAnswer");
}

/** References over a FileRecheck that looks each time it is asked. */
struct ReferencesRechecked : ReferencePage
{
    // Holds a pointer to events. As a member of the derived fixture it is destroyed before the
    // base's members, so the pointer does not outlive its target.
    std::unique_ptr<FileRecheck> recheck;

    void SetUp() override
    {
        // Has to run first: until then events is null, and that null would be handed to the
        // recheck as an owner.
        ReferencePage::SetUp();
        recheck = std::make_unique<FileRecheck> (std::vector<FileRecheck::Owner*> { events.get() }, 0);
    }

    /** Writes `samples` of silence over the file, its times put back. */
    bool rewrite (const juce::String& path, juce::int64 samples)
    {
        juce::MemoryBlock bytes;
        const juce::File scratch (wav ("scratch.wav", samples));
        // The steps stop at the first failure and return false. The scratch file is removed, so
        // only its bytes live on in the target file.
        return scratch.loadFileAsData (bytes) && scratch.deleteFile() && testing::rewriteKeepingTimes (juce::File (path), bytes);
    }

    /** Looks until the page is sent a list whose reference `index` passes
        `shown`. */
    template <typename Shown>
    bool lookUntilShown (int index, Shown shown)
    {
        return testing::recheckUntil (*recheck, [&]
        {
            const auto sent = view.sentNamed ("references");
            // The size is checked before indexing, so an empty record or a shorter list counts as
            // not there yet.
            return ! sent.empty() && sent.back()["references"].size() > index && shown (sent.back()["references"][index]);
        });
    }
};

TEST_F (ReferencesRechecked, AReferenceWrittenOverIsMeasuredAgainAndShownAsItIsNow)
{
    // 45 s, cut to its middle; 10 s cropped by the user to 1 s .. 3 s.
    const auto cut = wav ("cut.wav", 360000), cropped = wav ("cropped.wav", 80000);
    events->addDroppedReferences ({ cut, cropped }, {});
    // Ids follow the drop order, so 2 is the cropped file and its crop becomes samples 8000 to
    // 24000.
    view.dispatch ("trimReference", juce::JSON::parse (R"({"id": 2, "startSeconds": 1, "endSeconds": 3})"));
    const auto before = lastList();
    ASSERT_EQ ((double) before[1]["trimEndSeconds"], 3.0);

    // Unchanged: not sent again.
    view.sent.clear();
    ASSERT_TRUE (testing::recheckOnce (*recheck));
    EXPECT_TRUE (view.sent.empty());

    // 20 s now: whole, as a new reference of it would be.
    ASSERT_TRUE (rewrite (cut, 160000));
    // Right after the clear there is no list, so this can only be met by one sent because of the
    // rewrite.
    ASSERT_TRUE (lookUntilShown (0, [] (const juce::var& r) { return (double) r["sourceDurationSeconds"] == 20.0; }));
    const auto whole = lastList()[0];
    EXPECT_DOUBLE_EQ ((double) whole["durationSeconds"], 20.0);
    EXPECT_DOUBLE_EQ ((double) whole["trimStartSeconds"], 0.0);
    EXPECT_DOUBLE_EQ ((double) whole["trimEndSeconds"], 20.0);
    const auto version = "v=" + file_stamp::token (file_stamp::of (cut));
    EXPECT_EQ (whole["audioUrl"].toString(), "juce://juce.backend/reference-audio/1.wav?" + version + "&range=0-160000");
    EXPECT_EQ (whole["sourceAudioUrl"].toString(), "juce://juce.backend/reference-source-audio/1.wav?" + version);
    // The entry remembers the stamp it was measured from, which has to move on with the new
    // measurement.
    EXPECT_EQ (workspace.references[0].measuredFrom, file_stamp::of (cut));

    // 2 s now: the user's crop, to where the file ends.
    ASSERT_TRUE (rewrite (cropped, 16000));
    ASSERT_TRUE (lookUntilShown (1, [] (const juce::var& r) { return (double) r["sourceDurationSeconds"] == 2.0; }));
    // The crop of 1 s to 3 s keeps its start and ends at the file's 2 s. The 1 s left is shorter
    // than a drop would accept, yet the reference stays.
    EXPECT_DOUBLE_EQ ((double) lastList()[1]["trimStartSeconds"], 1.0);
    EXPECT_DOUBLE_EQ ((double) lastList()[1]["trimEndSeconds"], 2.0);
    EXPECT_DOUBLE_EQ ((double) lastList()[1]["durationSeconds"], 1.0);

    // Gone: shown without length or audio.
    ASSERT_TRUE (juce::File (cropped).deleteFile());
    ASSERT_TRUE (lookUntilShown (1, [] (const juce::var& r) { return (double) r["sourceDurationSeconds"] == 0.0; }));
    EXPECT_EQ (lastList()[1]["audioUrl"].toString(), "");
    EXPECT_EQ (lastList()[1]["sourceAudioUrl"].toString(), "");
    // A deleted file does not remove its reference; taking it off the list is left to the user.
    EXPECT_EQ (workspace.references.size(), 2u);
}
} // namespace
} // namespace quill_ark
