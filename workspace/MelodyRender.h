#pragma once

#include "workspace/MelodySynth.h"

#include <juce_core/juce_core.h>

namespace quill_ark
{

/** Renders a Standard MIDI File as plain triangle waves (5 ms attack, 80 ms
    release) into a mono 24-bit WAV at 44.1 kHz, written to out in one write.

    bpm above 0 plays a file counted in ticks per quarter note at that tempo,
    ignoring its tempo events (an SMPTE file is scaled by 120 / bpm); 0 or less
    follows the file's tempo map. semitones is rounded to whole semitones,
    halves to the even neighbour. Notes starting at or after maxSeconds are
    dropped. padToLength makes the output exactly maxSeconds long; otherwise it
    ends 80 ms after the last note ends, or at maxSeconds when that comes first.

    maxSeconds must lie above 0 and at most melody_render::longestSeconds.
    False when maxSeconds does not, when memory for the rendering cannot be
    had, when the file is not a regular, readable MIDI file (of at most
    midi_reading::maxFileBytes), yields no note,
    or the WAV cannot be encoded or written, or when the thread's work is to
    stop (api::shouldStop, looked at while rendering: a JobQueue job that is
    cancelled); out is then untouched unless the final write itself failed
    part-way. The time taken follows the output's length and the pitches
    sounding at once, not how long notes are held nor how many share a pitch
    (see melody_synth::render).
    Keeps no state; any thread. */
bool renderMidiMelody (const juce::File& midiFile, double bpm, double semitones, double maxSeconds,
                       bool padToLength, juce::OutputStream& out);

namespace melody_render
{

constexpr double sampleRate = melody_synth::sampleRate;

/** The longest rendering made, as long as the longest context mix: about
    600 MB of samples and 480 MB of WAV at the most. */
constexpr double longestSeconds = 3600.0;

/** The whole-semitone transposition of a setting: halves go to the even
    neighbour (2.5 to 2, 3.5 to 4). */
int wholeSemitones (double semitones);

} // namespace melody_render

} // namespace quill_ark
