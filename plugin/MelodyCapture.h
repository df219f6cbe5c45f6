#pragma once

#include "TransportSnapshot.h"
#include "TryLock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace quill_ark
{

/** Records the MIDI notes of one pass of the host loop, in memory only.

    A member of the processor, so a capture outlives the editor window. The
    note table is fixed (4,096 notes) and filled in place; MIDI is read from
    each event's raw bytes, so the audio thread never allocates. The audio
    thread only tries the spin lock and skips the block's MIDI when the
    editor holds it (to arm, or to copy the notes out).

    Threads: `process` on the audio thread; everything else on the message
    thread. The state, loop points and progress are atomics for reporting.
*/
class MelodyCapture
{
public:
    struct Note
    {
        double startBeats = 0.0; ///< from the loop start, in quarter notes
        double endBeats = -1.0;  ///< -1 while the note still sounds
        int noteNumber = 0;
        int velocity = 0;
    };

    enum State
    {
        idle = 0,
        armed = 1,
        capturing = 2,
        finished = 3
    };

    static constexpr int maxNotes = 4096;
    static constexpr double maxLoopSeconds = 300.0;

    /** What `take` hands the editor. */
    struct Take
    {
        State previousState = idle;
        std::vector<Note> notes;
    };

    MelodyCapture();

    /** Arms for the host loop when one is available and at most five
        minutes long. Returns the user's message, or an empty string when
        armed. Message thread. */
    juce::String arm (const TransportSnapshot::Values& transport);

    /** Records the block's notes. `sampleRate` is the processor's current
        one. Audio thread; never blocks or allocates. */
    void process (const juce::MidiBuffer& midi, int numFrames, double sampleRate,
                  const TransportSnapshot::Values& transport) noexcept;

    /** Ends the capture (back to idle) and copies out the kept notes: a
        still-sounding note ends at the recorded length, and only notes that
        end after they start are kept. Nothing is copied from an armed
        capture. Message thread. */
    Take take();

    State getState() const noexcept { return (State) state.load(); }
    double getLoopStartPpq() const noexcept { return loopStartPpq.load(); }
    double getLoopEndPpq() const noexcept { return loopEndPpq.load(); }
    double getRecordedBeats() const noexcept { return recordedBeats.load(); }
    bool hasReachedLoopEnd() const noexcept { return reachedLoopEnd.load(); }

    /** recordedBeats over the loop length, limited to 0..1. */
    double getProgress() const noexcept;

private:
    void endNote (int noteNumber, double at) noexcept;

    TryLock lock;
    std::array<Note, maxNotes> notes;
    int noteCount = 0;
    std::array<int, 128> heldNote {};
    std::atomic<int> state { idle };
    std::atomic<double> loopStartPpq { 0.0 };
    std::atomic<double> loopEndPpq { 0.0 };
    std::atomic<double> recordedBeats { 0.0 };
    std::atomic<bool> reachedLoopEnd { false };
    double lastPpq = 0.0;
    bool wasPlaying = false;

    JUCE_DECLARE_NON_COPYABLE (MelodyCapture)
};

} // namespace quill_ark
