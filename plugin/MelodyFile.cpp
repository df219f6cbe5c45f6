/*
 * Converts captured notes to MIDI events in memory, then saves them as a separate step. build
 * places the events on a tick grid and touches no file, so its result can be inspected or written
 * later with write.
 */
#include "MelodyFile.h"

#include <cmath>

namespace quill_ark::melody_file
{
namespace
{
constexpr int ticksPerQuarter = 960;

double tickOf (double beats)
{
    return std::round (beats * ticksPerQuarter); // halves away from zero
}

/** The exponent of the smallest power of two that is at least `denominator`. */
int powerOfTwoAtLeast (int denominator)
{
    int exponent = 0;

    // For 6 the loop passes 1, 2 and 4 and stops at 8, giving 3. The limit of 30 keeps the shift
    // within a 32-bit int.
    while ((1 << exponent) < denominator && exponent < 30)
        ++exponent;

    return exponent;
}
} // namespace

juce::MidiFile build (const std::vector<MelodyCapture::Note>& notes, double bpm, int timeSigNumerator,
                      int timeSigDenominator, double loopLengthBeats)
{
    juce::MidiMessageSequence track;

    if (bpm > 0.0)
    {
        // The tempo is stored as microseconds per quarter note: 120 bpm gives 500000. The upper
        // limit is the largest value its three bytes hold.
        const auto microseconds = (int) juce::jlimit (1.0, (double) 0xffffff, std::round (60000000.0 / bpm));
        const juce::uint8 tempo[] { 0xff, 0x51, 0x03, (juce::uint8) (microseconds >> 16),
                                    (juce::uint8) (microseconds >> 8), (juce::uint8) microseconds };
        track.addEvent (juce::MidiMessage (tempo, (int) sizeof (tempo), 0.0));
    }

    if (timeSigNumerator >= 1 && timeSigDenominator >= 1)
    {
        const juce::uint8 signature[] { 0xff, 0x58, 0x04, (juce::uint8) juce::jmin (timeSigNumerator, 255),
                                        (juce::uint8) powerOfTwoAtLeast (timeSigDenominator), 1, 96 };
        track.addEvent (juce::MidiMessage (signature, (int) sizeof (signature), 0.0));
    }

    for (const auto& note : notes)
    {
        const auto number = note.noteNumber & 0x7f;
        // Velocity is at least 1 because a note-on with velocity 0 would be read as a note-off.
        const auto velocity = (juce::uint8) juce::jlimit (1, 127, note.velocity);
        track.addEvent (juce::MidiMessage (0x90, number, velocity, tickOf (note.startBeats)));
        track.addEvent (juce::MidiMessage (0x80, number, 0, tickOf (note.endBeats)));
    }

    track.addEvent (juce::MidiMessage::endOfTrack().withTimeStamp (tickOf (loopLengthBeats)));

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerQuarter);
    midiFile.addTrack (track);
    return midiFile;
}

bool write (const juce::File& file, const juce::MidiFile& midiFile)
{
    // JUCE's FileOutputStream appends to an existing file, so the old one is deleted first.
    file.deleteFile();
    juce::FileOutputStream stream (file, 16384);

    if (stream.failedToOpen())
        return false;

    if (! midiFile.writeTo (stream, 1))
        return false;

    // Buffered bytes may fail only when they reach the disk, so the status is read after the
    // flush.
    stream.flush();
    return stream.getStatus().wasOk();
}

} // namespace quill_ark::melody_file
