#include "workspace/MidiFileReading.h"

#include "workspace/RegularFile.h"

namespace quill_ark::midi_reading
{

int countSoundingNotes (const juce::MidiFile& midi)
{
    int count = 0;

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack (t))
            if (event->message.isNoteOn (false) && ++count > maxNotes)
                return count;

    return count;
}

bool isTooLarge (const juce::File& file)
{
    return file.getSize() > maxFileBytes;
}

std::optional<juce::MemoryBlock> readBytes (const juce::File& file)
{
    if (! isRegularFile (file) || isTooLarge (file))
        return std::nullopt;

    juce::FileInputStream stream (file);
    juce::MemoryBlock bytes;

    // One byte more than allowed is read, so a file that grew since its size
    // was looked at is still refused, and never read whole.
    if (! stream.openedOk() || stream.readIntoMemoryBlock (bytes, (ssize_t) maxFileBytes + 1) > (size_t) maxFileBytes)
        return std::nullopt;

    return bytes;
}

std::optional<juce::MidiFile> read (const juce::File& file)
{
    const auto bytes = readBytes (file);

    if (! bytes.has_value())
        return std::nullopt;

    juce::MemoryInputStream in (*bytes, false);
    juce::MidiFile midi;

    if (! midi.readFrom (in, false))
        return std::nullopt;

    return midi;
}

} // namespace quill_ark::midi_reading
