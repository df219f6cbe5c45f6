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

juce::String unplayable (const juce::MidiFile& midi)
{
    const int division = midi.getTimeFormat();

    if (division == 0)
        return "a time division of 0 ticks a quarter note";

    // SMPTE time: the high byte is minus the frames a second (never 0 once
    // the top bit is set), the low byte the ticks a frame.
    if (division < 0 && (division & 0xff) == 0)
        return "SMPTE time division with 0 ticks a frame";

    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        for (const auto* event : *midi.getTrack (t))
        {
            const auto& message = event->message;

            // Meta and system-exclusive events carry payloads of any bytes.
            if (message.isMetaEvent() || message.isSysEx())
                continue;

            const auto* data = message.getRawData();

            for (int i = 1; i < message.getRawDataSize(); ++i)
                if (data[i] >= 0x80)
                    return "a MIDI data byte of 0x" + juce::String::toHexString (data[i]).toUpperCase()
                         + " (notes, velocities and controller values stop at 0x7F)";
        }
    }

    return {};
}

std::optional<juce::MidiFile> read (const juce::File& file, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const juce::String& reason) -> std::optional<juce::MidiFile>
    {
        if (whyNot != nullptr)
            *whyNot = reason;

        return std::nullopt;
    };

    const auto bytes = readBytes (file);

    if (! bytes.has_value())
        return refuse ("not a regular, readable file of at most " + juce::String (maxFileBytes >> 20) + " MB");

    juce::MemoryInputStream in (*bytes, false);
    juce::MidiFile midi;

    if (! midi.readFrom (in, false))
        return refuse ("not a Standard MIDI File");

    if (const auto problem = unplayable (midi); problem.isNotEmpty())
        return refuse (problem);

    return midi;
}

} // namespace quill_ark::midi_reading
