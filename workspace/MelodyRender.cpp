#include "workspace/MelodyRender.h"

#include "foundation/CancelToken.h"
#include "workspace/MelodySynth.h"
#include "workspace/MidiFileReading.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quill_ark
{

namespace melody_render
{

int wholeSemitones (double semitones)
{
    const double nearest = std::round (semitones);  // halves away from zero

    if (std::abs (semitones - std::trunc (semitones)) == 0.5)
        return static_cast<int> (2.0 * std::round (semitones / 2.0));

    return static_cast<int> (nearest);
}

} // namespace melody_render

namespace
{
using melody_render::sampleRate;
using melody_synth::Note;

constexpr double minimumLength = 0.01;

/** Seconds from the start for a time in ticks, from the tempo events of
    every track. Built once and read with a binary search, so a file full of
    tempo changes costs no more than any other (JUCE's own conversion walks
    all tempo events again for every event). */
class TempoMap
{
public:
    TempoMap (const juce::MidiFile& file, short ticksPerQuarter)
    {
        std::vector<std::pair<double, double>> changes; // tick, seconds a quarter

        for (int t = 0; t < file.getNumTracks(); ++t)
            for (const auto* event : *file.getTrack (t))
                if (event->message.isTempoMetaEvent())
                    changes.emplace_back (event->message.getTimeStamp(), event->message.getTempoSecondsPerQuarterNote());

        // At one tick the tempo of the later track wins, as in JUCE.
        std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

        const double tickLength = 1.0 / ticksPerQuarter;
        segments.push_back ({ 0.0, 0.0, 0.5 * tickLength }); // 120 bpm until the first tempo event

        for (const auto& [tick, secondsPerQuarter] : changes)
        {
            const auto& last = segments.back();
            const Segment next { tick, last.seconds + (tick - last.tick) * last.secondsPerTick, secondsPerQuarter * tickLength };

            if (tick == last.tick)
                segments.back() = next;
            else
                segments.push_back (next);
        }
    }

    double seconds (double tick) const
    {
        // The last segment starting at or before the tick.
        const auto after = std::upper_bound (segments.begin(), segments.end(), tick,
                                             [] (double t, const Segment& s) { return t < s.tick; });
        const auto& segment = *std::prev (after);
        return segment.seconds + (tick - segment.tick) * segment.secondsPerTick;
    }

private:
    struct Segment
    {
        double tick, seconds, secondsPerTick;
    };

    std::vector<Segment> segments;
};

template <typename ToSeconds>
void setTimes (juce::MidiFile& file, ToSeconds&& toSeconds)
{
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (auto* event : *file.getTrack (t))
            event->message.setTimeStamp (toSeconds (event->message.getTimeStamp()));
}

// Converts every event time of the file to seconds, in place.
void convertToSeconds (juce::MidiFile& file, double bpm)
{
    const short timeFormat = file.getTimeFormat();

    if (bpm > 0.0 && timeFormat > 0)
        return setTimes (file, [secondsPerTick = 60.0 / bpm / timeFormat] (double tick) { return tick * secondsPerTick; });

    // The tempo map of all tracks (120 bpm until the first tempo event), or
    // frames per second times ticks per frame for SMPTE time, then scaled to
    // the tempo asked for.
    const double scale = bpm > 0.0 ? 120.0 / bpm : 1.0;

    if (timeFormat > 0)
    {
        const TempoMap map (file, timeFormat);
        return setTimes (file, [&] (double tick) { return map.seconds (tick) * scale; });
    }

    const double ticksPerSecond = timeFormat < 0 ? -(timeFormat >> 8) * (timeFormat & 0xff) : 1.0;
    setTimes (file, [&] (double tick) { return tick / ticksPerSecond * scale; });
}

// The time of the event that ends each note-on of the track, by index: the
// next note-off (or note-on at velocity 0) of the same note and channel, or a
// new note-on of the same key cutting it short; negative when nothing ends it
// (and for events that are no note-on). One pass from the end keeps the
// nearest later ending event of every key, so a file of a million note-ons
// on one key costs no more than any other.
std::vector<double> noteEnds (const juce::MidiMessageSequence& track)
{
    std::vector<double> ends ((size_t) track.getNumEvents(), -1.0);
    std::array<double, 16 * 128> nextEnd;
    nextEnd.fill (-1.0);

    for (int i = track.getNumEvents(); --i >= 0;)
    {
        const auto& message = track.getEventPointer (i)->message;
        const bool sounds = message.isNoteOn (false);

        if (! sounds && ! message.isNoteOff (true))
            continue;

        auto& next = nextEnd[(size_t) ((message.getChannel() - 1) * 128 + message.getNoteNumber())];

        if (sounds)
            ends[(size_t) i] = next;

        next = message.getTimeStamp();
    }

    return ends;
}

std::vector<Note> collectNotes (const juce::MidiFile& file, int transpose, double maxSeconds, double& lastEnd)
{
    std::vector<Note> notes;

    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto& track = *file.getTrack (t);
        const auto ends = noteEnds (track);

        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& message = track.getEventPointer (i)->message;

            if (! message.isNoteOn (false))
                continue;

            const double start = message.getTimeStamp();

            if (start >= maxSeconds)
                continue;

            const double pairedEnd = ends[(size_t) i];
            const double end = pairedEnd >= 0.0 ? pairedEnd : start;

            Note note;
            note.noteNumber = juce::jlimit (0, 127, message.getNoteNumber() + transpose);
            note.velocity = message.getVelocity();
            note.startSeconds = start;
            note.endSeconds = std::max (end, start + minimumLength);
            lastEnd = std::max (lastEnd, note.endSeconds + melody_synth::releaseSeconds);
            notes.push_back (note);
        }
    }

    return notes;
}

bool encodeWav (const std::vector<float>& buffer, juce::MemoryBlock& wav)
{
    // Header plus three bytes a sample, reserved once.
    wav.ensureSize (buffer.size() * 3 + 1024);
    juce::WavAudioFormat format;
    auto* stream = new juce::MemoryOutputStream (wav, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, sampleRate, 1, 24, {}, 0));

    if (writer == nullptr)
    {
        delete stream;
        return false;
    }

    const float* channels[] = { buffer.data() };

    if (! writer->writeFromFloatArrays (channels, 1, static_cast<int> (buffer.size())))
        return false;

    writer.reset();  // completes the header
    return true;
}
} // namespace

bool renderMidiMelody (const juce::File& midiFile, double bpm, double semitones, double maxSeconds,
                       bool padToLength, juce::OutputStream& out)
{
    // Also refuses a length that is not a number.
    if (! (maxSeconds > 0.0 && maxSeconds <= melody_render::longestSeconds))
        return false;

    auto read = midi_reading::read (midiFile);

    // The file may have changed since it was taken as the melody.
    if (! read.has_value() || midi_reading::countSoundingNotes (*read) > midi_reading::maxNotes)
        return false;

    auto& file = *read;

    // The reader leaves each track in time order (note-offs before note-ons
    // at the same time), and the conversion keeps that order.
    convertToSeconds (file, bpm);

    double lastEnd = 0.0;
    const auto notes = collectNotes (file, melody_render::wholeSemitones (semitones), maxSeconds, lastEnd);

    if (notes.empty())
        return false;

    const double length = padToLength ? maxSeconds : std::min (maxSeconds, lastEnd);
    juce::MemoryBlock wav;

    try
    {
        std::vector<float> buffer (static_cast<size_t> (std::ceil (length * sampleRate)), 0.0f);

        // On a job's worker the job's stop request ends the rendering.
        if (! melody_synth::render (notes, buffer, [] { return api::shouldStop(); }) || ! encodeWav (buffer, wav))
            return false;
    }
    catch (const std::bad_alloc&)
    {
        return false; // the rendering or its WAV does not fit in memory
    }

    return out.write (wav.getData(), wav.getSize());
}

} // namespace quill_ark
