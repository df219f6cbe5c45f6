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
        /** Playing on from the block before: that block played too and this
            one starts where it ended (no start, stop or jump between them).
            Not kept in the snapshot: BlockContinuity sets it on the audio
            thread's copy for the captures. */
        bool continuesBlockBefore = false;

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
            bool continuesBlockBefore;

            /** Whether this is the block that reaches the quarter `at`: it
                ends after it and starts at or before it, or, when playback
                has just started or jumped, at most one block's length past it
                (a host may start the block a little late). A block that plays
                on from one that already passed `at` does not reach it: a
                capture armed just then waits for the next pass rather than
                taking this one without its start. */
            bool arrivesAt (double at) const noexcept
            {
                return at < end && (start <= at || (! continuesBlockBefore && start <= at + length));
            }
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

/** Marks each audio block that plays on from the block before it
    (Values::continuesBlockBefore). Audio thread only. */
class BlockContinuity
{
public:
    /** Sets the flag of this block of numFrames, then remembers where it ends. */
    void mark (TransportSnapshot::Values& values, int numFrames, double sampleRate) noexcept;

private:
    bool lastPlaying = false;
    double lastEndPpq = 0.0;
};

static_assert (std::atomic<double>::is_always_lock_free, "the audio thread must not lock");

} // namespace quill_ark
