#pragma once

#include <atomic>
#include <optional>

namespace quill_ark
{

/** The host transport as of the last audio block.

    Written field by field by the audio thread in every block and read without
    a lock on the message thread. Each field is an atomic of its own, so a
    reader may see fields from two different blocks but never a torn value;
    every reader copies the fields it needs once (see `Values`) and tolerates
    such a mix.
*/
struct TransportSnapshot
{
    /** A plain copy, for readers and for the audio thread's update. */
    struct Values
    {
        double bpm = 0.0;
        int timeSigNumerator = 0;
        int timeSigDenominator = 0;
        double ppqPosition = 0.0;
        double timeInSeconds = 0.0;
        bool isPlaying = false;
        bool isRecording = false;
        bool isLooping = false;
        bool hasLoop = false;
        double loopStartPpq = 0.0;
        double loopEndPpq = 0.0;
        bool hasPlayHead = false;

        /** The host loop can be captured: looping, with points, and a tempo. */
        bool isLoopAvailable() const noexcept;

        /** Quarter notes per bar, or 0 when the time signature is unknown. */
        double quarterNotesPerBar() const noexcept;

        /** Loop length in seconds (meaningful only when a loop is available). */
        double loopLengthSeconds() const noexcept;

        /** Playing for the captures: rolling, or no play head at all. */
        bool countsAsPlaying() const noexcept { return isPlaying || ! hasPlayHead; }

        /** Where a block lies on the host's timeline, in quarter notes. */
        struct BlockSpan
        {
            double samplesPerQuarter, start, length, end;

            /** Whether this is the block that reaches the quarter `at`: it
                ends after it and starts at most one block's length past it
                (a host may start the block a little late). */
            bool arrivesAt (double at) const noexcept { return at < end && start <= at + length; }
        };

        /** The span of a block of numFrames starting at ppqPosition; none
            without a positive tempo and sample rate. Any thread. */
        std::optional<BlockSpan> blockSpan (int numFrames, double sampleRate) const noexcept;
    };

    std::atomic<double> bpm { 0.0 };
    std::atomic<int> timeSigNumerator { 0 };
    std::atomic<int> timeSigDenominator { 0 };
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<double> timeInSeconds { 0.0 };
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> isRecording { false };
    std::atomic<bool> isLooping { false };
    std::atomic<bool> hasLoop { false };
    std::atomic<double> loopStartPpq { 0.0 };
    std::atomic<double> loopEndPpq { 0.0 };
    std::atomic<bool> hasPlayHead { false };

    /** Copies every field (any thread). */
    Values read() const noexcept;

    /** Stores every field (audio thread). */
    void write (const Values& values) noexcept;
};

static_assert (std::atomic<double>::is_always_lock_free, "the audio thread must not lock");

} // namespace quill_ark
