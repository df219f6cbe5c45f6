#include "workspace/MelodyRender.h"

#include "services/FileDigest.h"
#include "support/TemporaryFolder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <limits>

using namespace quill_ark;

namespace
{
struct Event { double tick; juce::MidiMessage message; };

juce::File writeMidi (const quill_ark::testing::TemporaryFolder& folder, const juce::String& name,
                      const std::vector<std::vector<Event>>& tracks, short timeFormat = 480)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (timeFormat);

    if (timeFormat < 0)
        midi.setSmpteTimeFormat (-(timeFormat >> 8), timeFormat & 0xff);

    for (const auto& events : tracks)
    {
        juce::MidiMessageSequence sequence;
        for (const auto& e : events)
        {
            auto message = e.message;
            message.setTimeStamp (e.tick);
            sequence.addEvent (message);
        }
        midi.addTrack (sequence);
    }

    const auto file = folder / (name + ".mid");
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && midi.writeTo (out));
    return file;
}

Event on (double tick, int note, int velocity = 127) { return { tick, juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity) }; }
Event off (double tick, int note) { return { tick, juce::MidiMessage::noteOff (1, note) }; }
Event tempo (double tick, double bpm) { return { tick, juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / bpm)) }; }

/** What came out: the samples read back from the WAV bytes. */
struct Rendered
{
    bool ok = false;
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    unsigned int bits = 0;
    juce::int64 bytesWritten = 0;
};

Rendered render (const juce::File& midi, double bpm, double semitones, double maxSeconds, bool pad)
{
    Rendered result;
    juce::MemoryOutputStream out;
    result.ok = renderMidiMelody (midi, bpm, semitones, maxSeconds, pad, out);
    result.bytesWritten = (juce::int64) out.getDataSize();

    if (! result.ok)
        return result;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (out.getMemoryBlock(), true), true));

    if (reader == nullptr)
        return result;

    result.sampleRate = reader->sampleRate;
    result.bits = reader->bitsPerSample;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

/** The first sample that is not silent. */
int firstSound (const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (audio.getSample (0, i) != 0.0f)
            return i;
    return -1;
}

/** The zero crossings per second of the loudest part, that is twice the pitch. */
double pitchOf (const juce::AudioBuffer<float>& audio)
{
    int crossings = 0;
    const int from = 4410, to = 4410 + 22050;
    for (int i = from + 1; i < to; ++i)
        if ((audio.getSample (0, i - 1) < 0.0f) != (audio.getSample (0, i) < 0.0f))
            ++crossings;
    return crossings / 0.5 / 2.0;
}
} // namespace

TEST (MelodyRender, OneSecondNoteLengthsAndFormat)
{
    quill_ark::testing::TemporaryFolder folder;
    const auto midi = writeMidi (folder, "one", { { on (0, 69), off (960, 69) } });  // 0 to 1 s at 120 bpm

    const auto loose = render (midi, 0.0, 0.0, 300.0, false);
    ASSERT_TRUE (loose.ok);
    EXPECT_EQ (loose.audio.getNumSamples(), 47628);
    EXPECT_EQ (loose.audio.getNumChannels(), 1);
    EXPECT_EQ (loose.sampleRate, 44100.0);
    EXPECT_EQ (loose.bits, 24u);
    EXPECT_NEAR (loose.audio.getMagnitude (0, 0, loose.audio.getNumSamples()), 0.2f, 0.002f);
    EXPECT_LE (loose.audio.getMagnitude (0, 0, loose.audio.getNumSamples()), 0.2f + 1.0e-6f);

    // The first sample is the wave's start at 0.
    EXPECT_FLOAT_EQ (loose.audio.getSample (0, 0), 0.0f);

    const auto padded = render (midi, 0.0, 0.0, 8.0, true);
    ASSERT_TRUE (padded.ok);
    EXPECT_EQ (padded.audio.getNumSamples(), 352800);

    // Cut at maxSeconds when that comes first.
    const auto cut = render (midi, 0.0, 0.0, 0.5, false);
    ASSERT_TRUE (cut.ok);
    EXPECT_EQ (cut.audio.getNumSamples(), 22050);
}

TEST (MelodyRender, Timing)
{
    quill_ark::testing::TemporaryFolder folder;
    const auto midi = writeMidi (folder, "tempo", { { tempo (0, 100) }, { on (480, 60), off (960, 60) } });

    struct Case { const char* name; double bpm; int startSample; };
    const std::vector<Case> cases {
        { "bpm 60 ignores the file's tempo", 60.0, 44100 },
        { "the file's 100 bpm", 0.0, 26460 },
        { "bpm 120", 120.0, 22050 },
    };

    for (const auto& c : cases)
    {
        const auto result = render (midi, c.bpm, 0.0, 300.0, false);
        ASSERT_TRUE (result.ok) << c.name;
        // The first sample is exactly 0 (the wave starts at 0, attack at 0).
        EXPECT_EQ (firstSound (result.audio), c.startSample + 1) << c.name;
    }

    // Tempo changes in any track count from where they stand; of two at
    // one tick the later track's wins. 480 ticks at 100 bpm, then 480 at 60.
    const auto changes = writeMidi (folder, "changes", { { tempo (0, 100), tempo (480, 30) }, { tempo (480, 60) },
                                                         { on (960, 60), off (1440, 60) } });
    EXPECT_EQ (firstSound (render (changes, 0.0, 0.0, 300.0, false).audio), 70560 + 1);

    // A file without tempo events plays at 120 bpm; an SMPTE file of 25 fps
    // by 40 ticks counts 1000 ticks a second, scaled by 120 / bpm.
    const auto smpte = writeMidi (folder, "smpte", { { on (500, 60), off (1000, 60) } }, (short) 0xE728);
    EXPECT_EQ (firstSound (render (smpte, 0.0, 0.0, 300.0, false).audio), 22050 + 1);
    EXPECT_EQ (firstSound (render (smpte, 60.0, 0.0, 300.0, false).audio), 44100 + 1);
}

TEST (MelodyRender, AFileFullOfTempoChangesRendersInTimeInProportionToItsLength)
{
    // 100,000 tempo changes (700 KB) between a note's start and end: timing
    // each event against every tempo change once took minutes.
    quill_ark::testing::TemporaryFolder folder;
    std::vector<Event> events { on (0, 60) };

    for (int i = 1; i <= 100000; ++i)
        events.push_back (tempo (i, i % 2 == 0 ? 120.0 : 60.0));

    events.push_back (off (100001, 60));
    const auto result = render (writeMidi (folder, "tempos", { events }), 0.0, 0.0, 300.0, false);

    // The first tick and every even one at 120 bpm, the odd ones at 60 (480
    // ticks a quarter), then the release.
    ASSERT_TRUE (result.ok);
    EXPECT_NEAR (result.audio.getNumSamples(), (50001.0 / 960.0 + 50000.0 / 480.0 + 0.08) * 44100.0, 2.0);
}

TEST (MelodyRender, Transposition)
{
    struct Case { double semitones; int whole; };
    for (const auto& c : std::vector<Case> { { 2.5, 2 }, { 3.5, 4 }, { -0.5, 0 }, { -1.5, -2 }, { 1.4, 1 }, { -2.6, -3 }, { 0.0, 0 } })
        EXPECT_EQ (melody_render::wholeSemitones (c.semitones), c.whole) << c.semitones;

    quill_ark::testing::TemporaryFolder folder;
    const auto high = writeMidi (folder, "high", { { on (0, 125), off (960, 125) } });
    const auto a = writeMidi (folder, "a", { { on (0, 57), off (960, 57) } });

    // 125 + 5 plays as 127 (12,543.9 Hz); A3 + 12 plays as 440 Hz.
    EXPECT_NEAR (pitchOf (render (high, 0.0, 5.0, 300.0, false).audio), 12543.85, 30.0);
    EXPECT_NEAR (pitchOf (render (high, 0.0, 0.0, 300.0, false).audio), 11175.3, 30.0);
    EXPECT_NEAR (pitchOf (render (a, 0.0, 12.4, 300.0, false).audio), 440.0, 4.0);
}

TEST (MelodyRender, NotesAddUpAndPair)
{
    quill_ark::testing::TemporaryFolder folder;

    // Two equal notes at once peak at 0.4; six loud ones clip at full scale.
    const auto two = writeMidi (folder, "two", { { on (0, 69), off (960, 69) }, { on (0, 69), off (960, 69) } });
    EXPECT_NEAR (render (two, 0.0, 0.0, 300.0, false).audio.getMagnitude (0, 0, 44100), 0.4f, 0.004f);

    std::vector<std::vector<Event>> six (6, std::vector<Event> { on (0, 69), off (960, 69) });
    EXPECT_NEAR (render (writeMidi (folder, "six", six), 0.0, 0.0, 300.0, false).audio.getMagnitude (0, 0, 44100), 1.0f, 1.0e-4f);

    // Velocity scales the level.
    const auto soft = writeMidi (folder, "soft", { { on (0, 69, 64), off (960, 69) } });
    EXPECT_NEAR (render (soft, 0.0, 0.0, 300.0, false).audio.getMagnitude (0, 0, 44100), 0.2f * 64 / 127, 0.002f);

    struct Case { const char* name; std::vector<Event> events; int samples; };
    const std::vector<Case> cases {
        // Sounds 10 ms plus the release.
        { "a note-on without an end", { on (0, 69) }, 3969 },
        // The first note ends where the second starts (0.5 s); the second ends at 1 s.
        { "a repeated key before its note-off", { on (0, 69), on (480, 69), off (960, 69), off (1200, 69) }, 47628 },
        // A note-on at velocity 0 ends the note.
        { "velocity 0 ends a note", { on (0, 69), { 480, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 0) } }, 25578 },
        // Another channel's note-off does not end it.
        { "another channel", { on (0, 69), { 240, juce::MidiMessage::noteOff (2, 69) }, off (480, 69) }, 25578 },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        const auto result = render (writeMidi (folder, "case" + juce::String (index++), { c.events }), 0.0, 0.0, 300.0, false);
        ASSERT_TRUE (result.ok) << c.name;
        EXPECT_EQ (result.audio.getNumSamples(), c.samples) << c.name;
    }
}

TEST (MelodyRender, FailuresWriteNothing)
{
    quill_ark::testing::TemporaryFolder folder;
    const auto notMidi = folder / "text.mid";
    ASSERT_TRUE (notMidi.replaceWithText ("MThd but not really"));
    const auto directory = folder / "dir.mid";
    ASSERT_TRUE (directory.createDirectory());

    const auto tune = writeMidi (folder, "tune", { { on (0, 60), off (480, 60) } });

    struct Case { const char* name; juce::File file; double maxSeconds; bool padded = false; };
    const std::vector<Case> cases {
        { "only tempo events", writeMidi (folder, "tempo", { { tempo (0, 90) } }), 300.0 },
        { "only notes after maxSeconds", writeMidi (folder, "late", { { on (960, 60), off (1200, 60) } }), 1.0 },
        { "not a MIDI file", notMidi, 300.0 },
        { "a folder", directory, 300.0 },
        { "a missing file", folder / "missing.mid", 300.0 },
        // Lengths no memory could hold, or no length at all.
        { "padded far beyond the longest rendering", tune, 1.0e12, true },
        { "padded just beyond the longest rendering", tune, melody_render::longestSeconds + 0.5, true },
        { "a length that is not a number", tune, std::numeric_limits<double>::quiet_NaN(), true },
        { "no length", tune, 0.0, true },
    };

    for (const auto& c : cases)
    {
        const auto result = render (c.file, 0.0, 0.0, c.maxSeconds, c.padded);
        EXPECT_FALSE (result.ok) << c.name;
        EXPECT_EQ (result.bytesWritten, 0) << c.name;
    }
}

TEST (MelodyRender, AnOrdinaryMelodyKeepsItsSamples)
{
    // A lead of eighths, chords whose shared notes overlap (on two
    // channels), a bass, and a tempo change: 26 s of an ordinary melody.
    quill_ark::testing::TemporaryFolder folder;
    std::vector<Event> lead, chords, bass;

    for (int n = 0; n < 96; ++n)
        lead.push_back (on (n * 240.0, 60 + (n * 5) % 12, 70 + n % 50)), lead.push_back (off (n * 240.0 + 200.0, 60 + (n * 5) % 12));

    const int roots[] = { 48, 53, 55, 50 };

    for (int c = 0; c < 24; ++c)
        for (const int interval : { 0, 4, 7, 12 })
        {
            const int channel = 1 + c % 2, note = roots[c % 4] + interval;
            chords.push_back ({ c * 960.0, juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90) });
            chords.push_back ({ c * 960.0 + 1200.0, juce::MidiMessage::noteOff (channel, note) });
        }

    for (int b = 0; b < 48; ++b)
        bass.push_back (on (b * 480.0, 36 + roots[b / 2 % 4] % 12, 110)), bass.push_back (off (b * 480.0 + 470.0, 36 + roots[b / 2 % 4] % 12));

    const auto midi = writeMidi (folder, "ordinary", { { tempo (0, 100), tempo (7680, 132) }, lead, chords, bass });

    // Taken from the renderer as it was before a pitch's held notes were
    // kept note by note: reworking how they add up must not change a
    // sample users hear.
    juce::MemoryOutputStream out;
    ASSERT_TRUE (renderMidiMelody (midi, 0.0, 2.0, 300.0, false, out));
    EXPECT_EQ (digest::sha256OfBytes (out.getData(), out.getDataSize()), "e9fe93b3859c56bdfc209a65b15da19f0497ed848da334f6fa79ee33a539bdd5");
}
