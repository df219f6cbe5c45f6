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

/** Whether a regular file is too large to be read as a melody. Looks at its
    size only. Any thread. */
bool isTooLarge (const juce::File& file);

/** The file's bytes: nothing when it is not a regular file, is larger than
    maxFileBytes (checked again while reading) or cannot be read. Any
    thread. */
std::optional<juce::MemoryBlock> readBytes (const juce::File& file);

/** The file read as a Standard MIDI File: nothing when it is not a regular
    file, is larger than maxFileBytes, cannot be opened or does not parse.
    Any thread. */
std::optional<juce::MidiFile> read (const juce::File& file, bool createMatchingNoteOffs = true);

} // namespace quill_ark::midi_reading
