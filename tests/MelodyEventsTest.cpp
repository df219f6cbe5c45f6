/*
 * Drives MelodyEvents the way the page does, by direct calls and by dispatched messages, and
 * checks both the melody kept in the workspace and the messages recorded in view.sent. Real files
 * in a temporary folder stand behind it, since refusals, addresses and rechecks depend on what is
 * on disk. An accepted file replaces the melody and sends it, followed by a cleared refusal; a
 * refused one sends a single rejectedDrop and leaves the melody alone. Many tests empty view.sent
 * before a step so that only its own messages are counted, and lastMelody() needs one sent after
 * that.
 */
#include "plugin/RecordingPageView.h"
#include "foundation/FileStamp.h"
#include "support/Rechecks.h"
#include "support/RewriteKeepingTimes.h"
#include "support/ScriptedFileDialogs.h"
#include "support/TemporaryFolder.h"
#include "workspace/MelodyEvents.h"
#include "workspace/MelodyRender.h"
#include "workspace/MidiFileReading.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark
{
namespace
{
using testing::ScriptedFileDialogs;
using testing::TemporaryFolder;

/** Writes a one-track Standard MIDI File holding the events. */
juce::File writeMidi (const juce::File& file, const juce::MidiMessageSequence& events)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (events);
    // A FileOutputStream opens an existing file at its end, so without this a second write would
    // append to the first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    // These checks do not stop the helper, because the ASSERT forms of GoogleTest work only in
    // functions that return void. The stream closes as the function returns, so the caller sees
    // the whole file.
    EXPECT_TRUE (stream.openedOk());
    EXPECT_TRUE (midi.writeTo (stream));
    return file;
}

// One quarter of middle C at 120 bpm. The velocity takes one byte whatever its value, so files
// made with different velocities have the same size, which the rewriting tests need. Velocity 0
// makes a valid file without a sounding note.
juce::MidiMessageSequence notes (juce::uint8 velocity)
{
    juce::MidiMessageSequence s;
    s.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    s.addEvent (juce::MidiMessage::noteOn (1, 60, velocity), 0);
    s.addEvent (juce::MidiMessage::noteOff (1, 60), 960);
    return s;
}

/** A MIDI file of exactly `size` bytes (from 3 MB up): one note and a long
    text event. */
juce::File writeMidiOfSize (const juce::File& file, juce::int64 size)
{
    const auto withText = [&] (juce::int64 length)
    {
        auto events = notes (90);
        events.addEvent (juce::MidiMessage::textMetaEvent (1, juce::String::repeatedString ("x", (int) length)), 0);
        return writeMidi (file, events);
    };

    // The text's length takes four bytes anywhere from 2 MB to 256 MB, so
    // the size grows by exactly what the text does.
    const juce::int64 base = 3 << 20;
    // The inner call writes the file once to measure it, and the outer call overwrites it. If the
    // first file is base + h bytes, the second text is size - h long and the file comes out at
    // exactly size.
    return withText (base + size - withText (base).getSize());
}

/** A 4,193,310-byte file (under the size limit) of one track: note-ons of
    middle C a tick apart in running status, the first half sounding and the
    second half at velocity 0, closing them. */
juce::File writeOneKeyRunningStatus (const juce::File& file)
{
    constexpr int size = 4193310;
    // Takes off 22 bytes for the file header and the track's tag and length, 4 for the first event
    // and 4 for the end of the track. The remaining 4,193,280 bytes divide evenly into 1,397,760
    // events of three bytes.
    constexpr int runs = (size - 22 - 4 - 4) / 3;
    juce::MemoryOutputStream out;
    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (0);
    out.writeShortBigEndian (1);
    out.writeShortBigEndian (480);
    out.write ("MTrk", 4);
    // The track's length is declared before its events are written, so it has to match what the
    // loops below produce.
    out.writeIntBigEndian (size - 22);

    // Only this first event spells out the status byte 0x90. The later ones leave it out and hold
    // just a delta of one tick, the key and the velocity.
    for (const int byte : { 0x01, 0x90, 60, 64 })
        out.writeByte ((char) byte);

    for (int i = 0; i < runs; ++i)
        for (const int byte : { 0x01, 60, i < runs / 2 ? 64 : 0 })
            out.writeByte ((char) byte);

    for (const int byte : { 0x00, 0xff, 0x2f, 0x00 })
        out.writeByte ((char) byte);

    EXPECT_EQ ((int) out.getDataSize(), size);
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

// A well-formed file with no notes at all, which is refused for a different reason than a file
// that cannot be read.
juce::MidiMessageSequence tempoOnly()
{
    juce::MidiMessageSequence s;
    s.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    return s;
}

// The members are declared in the order they depend on each other: events takes the view, the
// workspace and the dialogs, so it is built after them and destroyed before them. The tempo is
// read through a function, so a test can change hostBpm and the next send uses the new value.
struct MelodyPage : ::testing::Test
{
    TemporaryFolder folder;
    WorkspaceState workspace;
    RecordingPageView view;
    ScriptedFileDialogs dialogs;
    double hostBpm = 0.0;
    MelodyEvents events { view, workspace, [this] { return hostBpm; }, dialogs };

    juce::File tune = writeMidi (folder / "tune.mid", notes (100));

    void SetUp() override { events.registerHandlers(); }

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& s : view.sent)
            result.add (s.name);
        return result;
    }

    // Reads the newest melody message, so at least one must be in view.sent. After an empty
    // payload the result is void.
    juce::var lastMelody() const { return view.sentNamed ("melody").back()["melody"]; }
};

TEST_F (MelodyPage, RefusalsKeepTheMelodyAndNameTheirReasonAndTheRefusedFile)
{
    const auto silent = writeMidi (folder / "silent.mid", notes (0));
    const auto tempo = writeMidi (folder / "tempo.mid", tempoOnly());
    const auto text = folder / "notes.txt";
    ASSERT_TRUE (text.replaceWithText ("C D E"));
    const auto garbage = folder / "garbage.midi";
    ASSERT_TRUE (garbage.replaceWithText ("not a midi file at all"));
    const auto directory = folder / "folder.mid";
    ASSERT_TRUE (directory.createDirectory());
    const auto fifo = folder / "pipe.mid";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The refused file is the first with a MIDI extension, or the first of
    // all when none has one.
    struct Case
    {
        juce::StringArray paths;
        const char* reason;
        const char* name;
    };

    // The second case puts a usable tune after the one without notes: the first MIDI file decides,
    // and the tune is not tried in its place. In the fourth the text file is passed over because a
    // file with a MIDI extension follows it. The take.wav of the first case does not exist, as the
    // extension alone is enough to refuse it.
    const Case cases[] = {
        { { text.getFullPathName(), (folder / "take.wav").getFullPathName() }, "format", "notes.txt" },
        { { tempo.getFullPathName(), tune.getFullPathName() }, "noNotes", "tempo.mid" },
        { { silent.getFullPathName() }, "noNotes", "silent.mid" },
        { { text.getFullPathName(), garbage.getFullPathName(), tune.getFullPathName() }, "notMidi", "garbage.midi" },
        { { (folder / "missing.mid").getFullPathName() }, "notMidi", "missing.mid" },
        { { directory.getFullPathName() }, "notMidi", "folder.mid" },
        // A pipe would block whoever opens it until a writer comes: it is
        // refused without being opened.
        { { fifo.getFullPathName() }, "notMidi", "pipe.mid" },
    };

    // Gives the refusals something to lose, so the loop can see that the path stays the same.
    const auto kept = writeMidi (folder / "kept.mid", notes (90));
    events.setMelody ({ kept.getFullPathName() });

    for (const auto& c : cases)
    {
        view.sent.clear();
        events.setMelody (c.paths);

        // Exactly one message: a refusal does not send the unchanged melody again.
        ASSERT_EQ (view.sent.size(), 1u) << c.reason;
        EXPECT_EQ (view.sent[0].name, "rejectedDrop");
        EXPECT_EQ (juce::JSON::toString (view.sent[0].payload, true),
                   R"({"zone": "melody", "reason": ")" + juce::String (c.reason) + R"(", "supported": ["mid", "midi"], "name": ")"
                       + c.name + R"("})");
        EXPECT_EQ (workspace.melody.path, kept) << c.reason;
    }
}

TEST_F (MelodyPage, AFileOverTheSizeLimitIsRefusedAsTooLargeAndOneAtTheLimitIsTaken)
{
    // Both are well-formed MIDI files with a note: only the size tells them
    // apart.
    const auto atLimit = writeMidiOfSize (folder / "at-limit.mid", midi_reading::maxFileBytes);
    const auto over = writeMidiOfSize (folder / "over.mid", midi_reading::maxFileBytes + 1);
    // Makes sure the sizes really lie on either side of the limit, one byte apart, before anything
    // is concluded from them.
    ASSERT_EQ (atLimit.getSize(), midi_reading::maxFileBytes);
    ASSERT_EQ (over.getSize(), midi_reading::maxFileBytes + 1);

    events.setMelody ({ atLimit.getFullPathName() });
    ASSERT_EQ (workspace.melody.path, atLimit);

    view.sent.clear();
    events.setMelody ({ over.getFullPathName() });

    ASSERT_EQ (view.sent.size(), 1u);
    EXPECT_EQ (juce::JSON::toString (view.sent[0].payload, true),
               R"({"zone": "melody", "reason": "tooLarge", "supported": ["mid", "midi"], "name": "over.mid"})");
    EXPECT_EQ (workspace.melody.path, atLimit);

    // Its preview is not rendered either: the renderer reads through the
    // same limit.
    juce::MemoryOutputStream rendered;
    EXPECT_TRUE (renderMidiMelody (atLimit, 120.0, 0.0, 10.0, false, rendered));
    EXPECT_FALSE (renderMidiMelody (over, 120.0, 0.0, 10.0, false, rendered));
}

TEST_F (MelodyPage, AFileOverTheNoteLimitIsRefusedForItsNotesAndNeverRendered)
{
    // Each note lasts 5 ticks and starts 10 after the one before, so no two overlap and the count
    // is exact. The count is also the file's name, which keeps the files apart and shows up in the
    // refusal.
    const auto ofNotes = [&] (int count)
    {
        juce::MidiMessageSequence s;
        for (int i = 0; i < count; ++i)
        {
            s.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) 90), i * 10);
            s.addEvent (juce::MidiMessage::noteOff (1, 60 + i % 12), i * 10 + 5);
        }
        return writeMidi (folder / (juce::String (count) + ".mid"), s);
    };

    const auto atLimit = ofNotes (midi_reading::maxNotes);
    // Matching each note-on of this one with its note-off once took minutes
    // on the message thread.
    const auto dense = writeOneKeyRunningStatus (folder / "dense.mid");

    events.setMelody ({ atLimit.getFullPathName() });
    ASSERT_EQ (workspace.melody.path, atLimit);
    juce::MemoryOutputStream rendered;
    EXPECT_TRUE (renderMidiMelody (atLimit, 120.0, 0.0, 1.0, false, rendered));

    // One file is a single note over the limit. The other is far over it yet within the size
    // limit, so its reason has to be the notes and not the size.
    for (const auto& over : { ofNotes (midi_reading::maxNotes + 1), dense })
    {
        view.sent.clear();
        events.setMelody ({ over.getFullPathName() });

        ASSERT_EQ (view.sent.size(), 1u) << over.getFileName();
        EXPECT_EQ (juce::JSON::toString (view.sent[0].payload, true),
                   R"({"zone": "melody", "reason": "tooManyNotes", "supported": ["mid", "midi"], "name": ")"
                       + over.getFileName() + R"("})");
        EXPECT_EQ (workspace.melody.path, atLimit);

        // The renderer reads through the same limit, should the melody's
        // file have grown since it was taken.
        EXPECT_FALSE (renderMidiMelody (over, 120.0, 0.0, 1.0, false, rendered)) << over.getFileName();
    }
}

TEST_F (MelodyPage, AdoptsTheFirstMidiFileWhateverTheCaseOfItsExtension)
{
    const auto capitals = writeMidi (folder / "LOUD.MID", notes (100));
    const auto text = folder / "readme.txt";
    ASSERT_TRUE (text.replaceWithText ("x"));

    // Leftovers of an earlier melody, set so that the checks below can show that adopting a file
    // clears them.
    workspace.melody.bpm = 90.0;
    workspace.melody.semitones = 3.0;
    workspace.melody.settings = "old";
    events.setMelody ({ text.getFullPathName(), capitals.getFullPathName(), tune.getFullPathName() });

    EXPECT_EQ (workspace.melody.path, capitals);
    EXPECT_EQ (workspace.melody.bpm, 0.0);
    EXPECT_EQ (workspace.melody.semitones, 0.0);
    EXPECT_TRUE (workspace.melody.settings.isVoid());
    // The melody first, then the cleared refusal with the default list.
    EXPECT_EQ (names(), juce::StringArray ({ "melody", "rejectedDrop" }));
    EXPECT_EQ (lastMelody()["name"].toString(), "LOUD.MID");
    const auto cleared = view.sentNamed ("rejectedDrop").back();
    EXPECT_EQ (cleared["reason"].toString(), "");
    // The cleared refusal carries the general list of six types, unlike a melody refusal, which
    // lists only mid and midi.
    EXPECT_EQ (cleared["supported"].size(), 6);
    EXPECT_EQ (cleared["supported"][0].toString(), "wav");
}

TEST_F (MelodyPage, AnEmptyListDoesNothing)
{
    events.setMelody ({});
    EXPECT_TRUE (view.sent.empty());
}

TEST_F (MelodyPage, AddressesFollowTheFileTempoAndTransposition)
{
    ASSERT_EQ (::truncate (tune.getFullPathName().toRawUTF8(), tune.getSize()), 0);
    struct timespec times[2] = { { 1700000000, 123456789 }, { 1700000000, 123456789 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, tune.getFullPathName().toRawUTF8(), times, 0), 0);

    events.setMelody ({ tune.getFullPathName() });
    // Set after setMelody(), which puts the adjustments back to zero.
    workspace.melody.semitones = -2.5;

    hostBpm = 96.0;
    events.sendMelody();
    auto m = lastMelody();

    // Works out the path's part of the address on its own: multiply by 101 and add the next
    // character, wrapping at 64 bits. For the path /a that is 47, then 47 * 101 + 97 = 4844.
    juce::uint64 hash = 0;
    for (auto t = tune.getFullPathName().getCharPointer(); ! t.isEmpty();)
        hash = hash * 101u + (juce::uint64) t.getAndAdvance();

    const auto stem = "juce://juce.backend/melody/" + juce::String::toHexString ((juce::int64) hash) + "-"
                    + file_stamp::token (file_stamp::of (tune));
    EXPECT_EQ (m["url"].toString(), stem + ".mid");
    // The tempo and the transposition are written in hundredths: 96 becomes 9600 and -2.5 becomes
    // -250. The melody has no tempo of its own, so the host's is used, while the adjustment sent
    // to the page stays 0.
    EXPECT_EQ (m["audioUrl"].toString(), stem + "-b9600-s-250.wav");
    EXPECT_EQ (static_cast<double> (m["adjustment"]["bpm"]), 0.0);
    EXPECT_EQ (static_cast<double> (m["adjustment"]["semitones"]), -2.5);

    // With neither a melody tempo nor a host tempo the address falls back to 120 bpm.
    hostBpm = 0.0;
    events.sendMelody();
    EXPECT_TRUE (lastMelody()["audioUrl"].toString().endsWith ("-b12000-s-250.wav"));

    // Written over with other notes, its size and times put back (a tool
    // that keeps file times), or replaced by a rename: other addresses, so
    // the page reads the new notes.
    juce::MemoryBlock other;
    writeMidi (folder / "other.mid", notes (50)).loadFileAsData (other);
    ASSERT_EQ ((juce::int64) other.getSize(), tune.getSize());

    for (const auto how : { testing::Rewrite::inPlace, testing::Rewrite::byRename })
    {
        // Read again in each round. The second round writes the same bytes as the first, and the
        // addresses must still change, so comparing contents would not be enough.
        const auto before = lastMelody();
        ASSERT_TRUE (testing::rewriteKeepingTimes (tune, other, how));
        events.sendMelody();
        EXPECT_NE (lastMelody()["url"].toString(), before["url"].toString());
        EXPECT_NE (lastMelody()["audioUrl"].toString(), before["audioUrl"].toString());
    }

    // Halves go to the even neighbour.
    EXPECT_EQ (melody_address::hundredths (0.125), 12);
    // 12.5 goes to 12 where rounding away from zero would give 13, and 13.5 goes to 14 where
    // cutting off would give 13.
    EXPECT_EQ (melody_address::hundredths (0.135), 14);
    EXPECT_EQ (melody_address::hundredths (-0.125), -12);
}

TEST_F (MelodyPage, SettingsAreClampedAndNeedAMelodyFile)
{
    const auto settings = [this] (double bpm, double semitones)
    {
        return juce::JSON::parse ("{\"settings\": {\"transpose\": 1}, \"adjustment\": {\"bpm\": " + juce::String (bpm)
                                  + ", \"semitones\": " + juce::String (semitones) + "}}");
    };

    // No melody has been set yet, so the message is ignored: nothing is stored and nothing is
    // sent.
    view.dispatch ("setMelodySettings", settings (100, 2));
    EXPECT_TRUE (view.sent.empty());
    EXPECT_EQ (workspace.melody.bpm, 0.0);

    events.setMelody ({ tune.getFullPathName() });

    struct Case { double bpm, semitones, storedBpm, storedSemitones; };
    // The tempo is held between 0 and 999 and the transposition between -24 and 24. The last case
    // lies inside both ranges and keeps its fractions.
    const Case cases[] = { { 1200, 30, 999, 24 }, { -5, -30, 0, -24 }, { 87.5, -2.5, 87.5, -2.5 } };

    for (const auto& c : cases)
    {
        view.dispatch ("setMelodySettings", settings (c.bpm, c.semitones));
        EXPECT_EQ (workspace.melody.bpm, c.storedBpm);
        EXPECT_EQ (workspace.melody.semitones, c.storedSemitones);
        EXPECT_EQ (static_cast<int> (lastMelody()["settings"]["transpose"]), 1);
    }

    // Absent fields mean the defaults, not the values from before: the 87.5 and -2.5 of the last
    // case are gone afterwards.
    view.dispatch ("setMelodySettings", juce::JSON::parse ("{}"));
    EXPECT_EQ (workspace.melody.bpm, 0.0);
    EXPECT_EQ (workspace.melody.semitones, 0.0);
    EXPECT_TRUE (workspace.melody.settings.isVoid());

    // A melody whose file went away is no melody.
    view.sent.clear();
    ASSERT_TRUE (tune.deleteFile());
    view.dispatch ("setMelodySettings", settings (100, 2));
    EXPECT_TRUE (view.sent.empty());
    events.sendMelody();
    EXPECT_EQ (juce::JSON::toString (view.sentNamed ("melody").back(), true), "{}");
}

TEST_F (MelodyPage, RemovingForgetsTheMelodyButKeepsTheFile)
{
    events.setMelody ({ tune.getFullPathName() });
    view.sent.clear();
    view.dispatch ("removeMelody", {});

    EXPECT_EQ (workspace.melody.path, juce::File());
    EXPECT_TRUE (tune.existsAsFile());
    EXPECT_EQ (names(), juce::StringArray ({ "melody" }));
    // An empty object tells the page that there is no melody, the same as when the file has gone
    // missing.
    EXPECT_EQ (juce::JSON::toString (view.sent[0].payload, true), "{}");
}

TEST_F (MelodyPage, TheDialogAsksForOneMidiFileAndOnlyTheNewestAnswers)
{
    view.dispatch ("importMelody", {});
    view.dispatch ("importMelody", {});

    ASSERT_EQ (dialogs.requests.size(), 2u);
    EXPECT_EQ (dialogs.requests[1].title, "Add a MIDI melody");
    EXPECT_EQ (dialogs.requests[1].patterns, "*.mid;*.midi");
    EXPECT_FALSE (dialogs.requests[1].multiple);
    // Both requests stay on record, but a new dialog replaces the one still open, so a late answer
    // to the first cannot arrive.
    EXPECT_EQ (dialogs.openCount(), 1u); // the first one was closed

    ASSERT_TRUE (dialogs.answer ({})); // cancelled: nothing happens
    EXPECT_TRUE (view.sent.empty());

    view.dispatch ("importMelody", {});
    ASSERT_TRUE (dialogs.answer ({ tune }));
    EXPECT_EQ (workspace.melody.path, tune);
    EXPECT_EQ (names(), juce::StringArray ({ "melody", "rejectedDrop" }));

    // An answer the dialog could not hand over safely: the melody stays,
    // and its card says why nothing changed.
    view.dispatch ("importMelody", {});
    ASSERT_TRUE (dialogs.refuse (FileDialogs::unsafeAnswer));
    EXPECT_EQ (workspace.melody.path, tune);
    // The list has not been emptied since the import, so only the last entry is new, and the
    // melody itself is not sent again.
    EXPECT_EQ (names(), juce::StringArray ({ "melody", "rejectedDrop", "rejectedDrop" }));
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back()["zone"].toString(), "melody");
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back()["reason"].toString(), "unsafeAnswer");
}

TEST_F (MelodyPage, AMelodyWrittenOverIsSentAgainAndOneThatIsGoneIsTakenOff)
{
    events.setMelody ({ tune.getFullPathName() });
    // Taken before view.sent is emptied, because lastMelody() reads from it.
    const auto before = lastMelody();
    FileRecheck recheck ({ &events }, 0);

    // Unchanged: not sent again.
    view.sent.clear();
    ASSERT_TRUE (testing::recheckOnce (recheck));
    EXPECT_TRUE (view.sent.empty());

    // Other notes, its size and times put back: sent under new addresses.
    juce::MemoryBlock other;
    writeMidi (folder / "other.mid", notes (50)).loadFileAsData (other);
    ASSERT_TRUE (testing::rewriteKeepingTimes (tune, other));
    // Repeats the recheck until the new melody has been sent; the check above ran it just once to
    // show that an unchanged file stays quiet.
    ASSERT_TRUE (testing::recheckUntil (recheck, [&] { return ! view.sentNamed ("melody").empty(); }));
    EXPECT_NE (lastMelody()["url"].toString(), before["url"].toString());
    EXPECT_TRUE (lastMelody()["url"].toString().endsWith (file_stamp::token (file_stamp::of (tune)) + ".mid"));

    // Gone: the page stops showing it.
    ASSERT_TRUE (tune.deleteFile());
    // The recheck clears the path in the workspace as well, so the missing file is forgotten and
    // not merely hidden from the page.
    ASSERT_TRUE (testing::recheckUntil (recheck, [&] { return workspace.melody.path == juce::File(); }));
    EXPECT_FALSE (view.sentNamed ("melody").back().hasProperty ("melody"));
}
} // namespace
} // namespace quill_ark
