/*
 * Feeds scripted MIDI blocks and transport positions to a MelodyCapture, then compares the notes
 * it hands back with a table; the later tests check the MIDI file built from such notes. A capture
 * is armed with a looping transport, fed by play() through process(), and emptied by take(), which
 * also returns it to idle. Input positions are quarter notes on the host's timeline, while
 * captured notes count from the loop start, so 4.5 going in comes out as 0.5. The tests share no
 * capture, so they can run in any order.
 */
#include "plugin/MelodyCapture.h"
#include "plugin/MelodyFile.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
// 48 kHz at 120 bpm: a 24,000-frame block spans one quarter note.
constexpr double rate = 48000.0;
constexpr int blockFrames = 24000;

// A MIDI message placed on the host's timeline, not relative to the loop or to a block. play()
// turns the position into a frame offset.
struct Event
{
    double ppq;
    int status; // 0x90 or 0x80 with the channel
    int note;
    int velocity;
};

// A transport that arm() accepts: playing, with a loop of four quarters, which last two seconds at
// this tempo. Tests change single fields of it to get a refusal.
TransportSnapshot::Values loop4to8()
{
    TransportSnapshot::Values t;
    t.bpm = 120.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.isPlaying = t.isLooping = t.hasLoop = t.hasPlayHead = true;
    t.loopStartPpq = 4.0;
    t.loopEndPpq = 8.0;
    return t;
}

/** Plays one-quarter blocks starting at each of `starts`, each holding the
    events that fall inside it. A negative start is a stopped block. */
void play (MelodyCapture& capture, const std::vector<double>& starts, const std::vector<Event>& events)
{
    auto t = loop4to8();

    for (auto start : starts)
    {
        // The sign carries the play state and the magnitude the position, so -6.5 is a stopped
        // block at 6.5. A stop at position 0 cannot be written this way.
        t.isPlaying = start >= 0.0;
        t.ppqPosition = std::abs (start);
        juce::MidiBuffer midi;

        // The window is half open, so an event on a block boundary goes only to the later block.
        // Rounding matters: 4.6 - 4.5 comes out slightly under 0.1, and a plain cast would give
        // frame 2399 instead of 2400. Events at the same frame keep their order in the list, which
        // the zero-length case relies on.
        for (const auto& e : events)
            if (e.ppq >= t.ppqPosition && e.ppq < t.ppqPosition + 1.0)
                midi.addEvent (juce::MidiMessage (e.status, e.note, e.velocity),
                               (int) std::round ((e.ppq - t.ppqPosition) * blockFrames));

        capture.process (midi, blockFrames, rate, t);
    }
}

struct NoteCase
{
    // Also becomes the test's name, with everything but lower-case letters removed. Two names that
    // differ only in digits, capitals or punctuation would therefore collide.
    const char* name;
    std::vector<double> blocks;
    std::vector<Event> events;
    std::vector<MelodyCapture::Note> expected;
    // True when the playhead passes quarter 8 or jumps back to 4, false when the transport stops
    // at 6.5.
    bool reachedLoopEnd;
};

class MelodyNotes : public ::testing::TestWithParam<NoteCase>
{
};

TEST_P (MelodyNotes, AreKeptByTheirPositionInTheLoop)
{
    MelodyCapture capture;
    ASSERT_EQ (capture.arm (loop4to8()), "");
    play (capture, GetParam().blocks, GetParam().events);

    EXPECT_EQ (capture.getState(), MelodyCapture::finished);
    EXPECT_EQ (capture.hasReachedLoopEnd(), GetParam().reachedLoopEnd);

    // The state is checked before this call because take() resets it; the earlier state survives
    // only in previousState.
    const auto take = capture.take();
    EXPECT_EQ (take.previousState, MelodyCapture::finished);
    EXPECT_EQ (capture.getState(), MelodyCapture::idle);
    // Must stop the test on a mismatch, since the loop below indexes the expected notes by the
    // size of the take.
    ASSERT_EQ (take.notes.size(), GetParam().expected.size());

    for (size_t i = 0; i < take.notes.size(); ++i)
    {
        const auto& got = take.notes[i];
        const auto& want = GetParam().expected[i];
        EXPECT_DOUBLE_EQ (got.startBeats, want.startBeats) << i;
        EXPECT_DOUBLE_EQ (got.endBeats, want.endBeats) << i;
        EXPECT_EQ (got.noteNumber, want.noteNumber) << i;
        EXPECT_EQ (got.velocity, want.velocity) << i;
    }
}

// Covers 3.5 to 8.5, so the loop start and the loop end both fall in the middle of a block, at
// frame 12000.
const std::vector<double> wholeLoop { 3.5, 4.5, 5.5, 6.5, 7.5 };

// In the repeated-note case the channel 2 note-on at 5.0 closes key 60 of channel 1 at beat 1.0,
// and the channel 1 note-off at 6.0 then closes the channel 2 note at 2.0. A note-on of velocity 0
// acts as a note-off. In the jump case the last block covers 4.0 to 5.0 and holds the 4.5 event a
// second time, yet only the first one counts; held notes close at 2.5, where the block before it
// ended.
INSTANTIATE_TEST_SUITE_P (
    Table, MelodyNotes,
    ::testing::Values (
        NoteCase { "a note-on at the loop start is at 0 and one before it is left out", wholeLoop,
                   { { 3.75, 0x90, 60, 90 }, { 4.0, 0x90, 62, 80 }, { 4.5, 0x80, 62, 0 }, { 4.6, 0x80, 60, 0 } },
                   { { 0.0, 0.5, 62, 80 } }, true },
        NoteCase { "a note-on at the loop end is dropped and a held note closes at the loop length", wholeLoop,
                   { { 6.0, 0x90, 65, 100 }, { 8.0, 0x90, 67, 100 } }, { { 2.0, 4.0, 65, 100 } }, true },
        NoteCase { "a repeated note-on ends the first and channels share one slot", wholeLoop,
                   { { 4.5, 0x90, 60, 70 }, { 5.0, 0x91, 60, 71 }, { 6.0, 0x80, 60, 0 }, { 6.5, 0x90, 61, 1 }, { 7.0, 0x90, 61, 0 } },
                   { { 0.5, 1.0, 60, 70 }, { 1.0, 2.0, 60, 71 }, { 2.5, 3.0, 61, 1 } }, true },
        NoteCase { "a zero-length note is dropped", wholeLoop, { { 5.0, 0x90, 70, 100 }, { 5.0, 0x80, 70, 0 } }, {}, true },
        NoteCase { "stopping mid-loop keeps the notes so far", { 3.5, 4.5, 5.5, -6.5 },
                   { { 5.0, 0x90, 60, 100 } }, { { 1.0, 2.5, 60, 100 } }, false },
        NoteCase { "a jump back ends the take without the block's notes", { 3.5, 4.5, 5.5, 4.0 },
                   { { 5.0, 0x90, 60, 100 }, { 4.5, 0x90, 64, 100 } }, { { 0.5, 2.5, 64, 100 }, { 1.0, 2.5, 60, 100 } }, true }),
    [] (const auto& testCase) { return juce::String (testCase.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString(); });

TEST (MelodyCapture, TheNoteTableHoldsAtMost4096Notes)
{
    MelodyCapture capture;
    ASSERT_EQ (capture.arm (loop4to8()), "");

    std::vector<Event> events;
    // All 5000 note-ons lie between 4.0 and 4.9998, inside the loop. A key comes back after 128
    // steps, 0.0256 beats later, so its earlier note has a length and is not dropped as empty.
    for (int i = 0; i < 5000; ++i)
        events.push_back ({ 4.0 + i * 0.0002, 0x90, i % 128, 100 });

    play (capture, wholeLoop, events);
    EXPECT_EQ (capture.take().notes.size(), (size_t) MelodyCapture::maxNotes);
}

TEST (MelodyCapture, ArmsOnlyForAnAvailableLoopOfAtMostFiveMinutes)
{
    MelodyCapture capture;
    auto t = loop4to8();
    t.isLooping = false;
    EXPECT_EQ (capture.arm (t), "Set a loop in the DAW to capture the melody");

    t = loop4to8();
    // At 60 bpm a quarter lasts one second, so 301 quarters are one second too long and 300 are
    // exactly the longest loop accepted.
    t.bpm = 60.0;
    t.loopStartPpq = 0.0;
    t.loopEndPpq = 301.0;
    EXPECT_EQ (capture.arm (t), "Loop is too long - a melody takes at most 5 minutes");
    EXPECT_EQ (capture.getState(), MelodyCapture::idle);

    t.loopEndPpq = 300.0;
    EXPECT_EQ (capture.arm (t), "");
    EXPECT_EQ (capture.getState(), MelodyCapture::armed);

    // Finishing while still armed copies nothing.
    const auto take = capture.take();
    EXPECT_EQ (take.previousState, MelodyCapture::armed);
    EXPECT_TRUE (take.notes.empty());
}

TEST (MelodyFile, IsFormat1At960TicksWithTempoSignatureNotesAndTheLoopLength)
{
    testing::TemporaryFolder folder;
    // Key 190 keeps its low seven bits and becomes 62. Velocity 0 is raised to 1, as it would
    // otherwise read as a note-off. The start at 0.00026 is 0.2496 ticks and rounds to 0.
    const std::vector<MelodyCapture::Note> notes { { 0.0, 1.0, 60, 100 }, { 1.0, 1.5, 62 + 128, 0 }, { 0.00026, 0.5, 64, 127 } };
    const auto file = folder / "Melody capture 1.mid";
    ASSERT_TRUE (melody_file::write (file, melody_file::build (notes, 120.0, 3, 8, 4.0)));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 14u);
    // The format is a big-endian pair of bytes after the four-byte tag and the four-byte length,
    // so index 9 is its low byte.
    EXPECT_EQ (((const juce::uint8*) bytes.getData())[9], 1); // format 1

    juce::MidiFile read;
    juce::FileInputStream in (file);
    // False keeps the reader from adding note-offs of its own, so the list below holds just what
    // was written.
    ASSERT_TRUE (read.readFrom (in, false));
    EXPECT_EQ (read.getTimeFormat(), 960);
    ASSERT_EQ (read.getNumTracks(), 1);

    const auto& track = *read.getTrack (0);
    std::vector<std::pair<int, juce::String>> got;
    for (const auto* e : track)
    {
        const auto& m = e->message;
        juce::String what;
        if (m.isTempoMetaEvent()) what = "tempo " + juce::String (m.getTempoSecondsPerQuarterNote(), 3);
        else if (m.isTimeSignatureMetaEvent()) { int n = 0, d = 0; m.getTimeSignatureInfo (n, d); what = "sig " + juce::String (n) + "/" + juce::String (d); }
        else if (m.isNoteOn()) what = "on " + juce::String (m.getNoteNumber()) + " " + juce::String (m.getVelocity()) + " ch" + juce::String (m.getChannel());
        else if (m.isNoteOff()) what = "off " + juce::String (m.getNoteNumber());
        else if (m.isEndOfTrackMetaEvent()) what = "end";
        got.push_back ({ (int) m.getTimeStamp(), what });
    }

    // At tick 960 the old note ends before the new one starts. The end event sits at 4.0 * 960 =
    // 3840, well after the last note-off, so the file is as long as the loop.
    const std::vector<std::pair<int, juce::String>> expected {
        { 0, "tempo 0.500" }, { 0, "sig 3/8" }, { 0, "on 60 100 ch1" }, { 0, "on 64 127 ch1" }, { 480, "off 64" },
        { 960, "off 60" }, { 960, "on 62 1 ch1" }, { 1440, "off 62" }, { 3840, "end" }
    };
    EXPECT_EQ (got, expected);
}

TEST (MelodyFile, LeavesOutWhatTheHostNeverReported)
{
    const auto midiFile = melody_file::build ({ { 0.0, 1.0, 60, 100 } }, 0.0, 0, 0, 4.0);
    const auto& track = *midiFile.getTrack (0);

    for (const auto* e : track)
    {
        EXPECT_FALSE (e->message.isTempoMetaEvent());
        EXPECT_FALSE (e->message.isTimeSignatureMetaEvent());
    }

    // The note-on, the note-off and the end of the track.
    EXPECT_EQ (track.getNumEvents(), 3);
}

} // namespace
} // namespace quill_ark
