#pragma once

#include "MelodyCapture.h"

namespace quill_ark::melody_file
{

/** The captured notes as a one-track Standard MIDI File at 960 ticks per
    quarter note: the tempo (when known) and time signature (when both parts
    are known) at tick 0, each note's on and off on channel 1, and the end of
    track at the full loop length. Events on one tick keep the order they
    were added in. Any thread. */
juce::MidiFile build (const std::vector<MelodyCapture::Note>& notes, double bpm, int timeSigNumerator,
                      int timeSigDenominator, double loopLengthBeats);

/** Replaces `file` with the melody (format 1). False when the file cannot
    be opened or written; what was written stays. Any thread. */
bool write (const juce::File& file, const juce::MidiFile& midiFile);

} // namespace quill_ark::melody_file
