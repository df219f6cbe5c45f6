#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace quill_ark::midi_reading
{

/** The largest MIDI file taken as a melody. A long, dense part is a few
    hundred kilobytes; a file far beyond this is not a melody, and reading it
    whole would stall the thread that reads it (the message thread, for a
    drop or an import). */
constexpr juce::int64 maxFileBytes = 4 << 20;

/** The most sounding notes a melody may have. A dense part of five minutes
    has a few thousand; rendering costs at least a tenth of a second of audio
    a note, so a file of a million short notes would stall the thread that
    renders it (the message thread, for a preview). */
constexpr int maxNotes = 10000;

/** How many note-ons with a velocity above 0 the file holds, counting at
    most up to maxNotes + 1. Any thread. */
int countSoundingNotes (const juce::MidiFile& midi);

/** Whether a regular file is too large to be read as a melody. Looks at its
    size only. Any thread. */
bool isTooLarge (const juce::File& file);

/** The file's bytes: nothing when it is not a regular file, is larger than
    maxFileBytes (checked again while reading) or cannot be read. Any
    thread. */
std::optional<juce::MemoryBlock> readBytes (const juce::File& file);

/** Why a parsed file cannot be played, for the log: a data byte of 0x80 or
    above (JUCE's parser takes any byte after a status as data, so a note
    number would reach 255), or a time division that gives no tick a length
    (0 ticks a quarter note, or SMPTE time of 0 ticks a frame).
    Empty when it can be played. Any thread. */
juce::String unplayable (const juce::MidiFile& midi);

/** The file read as a Standard MIDI File: nothing when it is not a regular
    file, is larger than maxFileBytes, cannot be opened, does not parse or is
    unplayable; `whyNot`, when given, then receives a reason for the log.
    Note-ons are not matched with their note-offs, nor note-offs added:
    JUCE's matching takes time growing with the square of the note-ons of
    one key (minutes for a file under the size limit). Any thread. */
std::optional<juce::MidiFile> read (const juce::File& file, juce::String* whyNot = nullptr);

} // namespace quill_ark::midi_reading
