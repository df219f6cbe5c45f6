#pragma once

#include "CaptureWriter.h"
#include "TransportSnapshot.h"
#include "TryLock.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace quill_ark
{

/** Records exactly one pass of the host loop from the "Context" input into a
    24-bit WAV take.

    A member of the processor, so a take outlives the editor window. The
    audio thread writes each block into the take's writer, whose one-second
    lock-free queue is the only hand-over to the disk; the writer thread
    "Quillark capture" drains it. When nothing is armed or recording, a
    block costs the audio thread one load of the state and no lock. Otherwise
    it only tries the lock: when the message thread holds it (for a few
    assignments while arming or closing), the block is skipped and, during a
    take, counted as an overflow.

    A block the queue has no room for is dropped whole: it counts towards
    the dropped frames and sets the overflow, never towards the frames
    written, so the written count always matches what reaches the file.

    Threads: `process` and `updateInputLevel` on the audio thread; `prepare`
    and `release` on the host's thread for prepareToPlay/releaseResources;
    everything else on the message thread. The figures are atomics that only
    the audio thread changes during a take, so it stores them without
    fences; the editor reads them for reporting without the lock (a report
    may mix two blocks).
*/
class CaptureEngine
{
public:
    enum State
    {
        idle = 0,
        armed = 1,
        capturing = 2,
        finished = 3
    };

    static constexpr int maxChannels = 32;
    static constexpr int maxSeconds = 600;

    CaptureEngine();
    /** Discards an unfinished take and stops the writer thread. */
    ~CaptureEngine();

    /** Stores the stream format; a change of rate or channel count ends a
        take that is not idle (the editor then finishes it). A rate of 0 or
        less changes nothing. Host thread. */
    void prepare (double newSampleRate, int newNumChannels) noexcept;

    /** Zeroes the input level and ends a capturing take (an armed one stays
        armed). Host thread. */
    void release() noexcept;

    /** Whether audio reaches the "Context" input: a bus with channels,
        switched on. Without it no take can start, so one armed or running
        ends (the editor then finishes it). Lock-free; the host's thread that
        changes the layout or prepares. */
    void setInputPresent (bool present) noexcept;

    /** The decaying input meter: max(previous x 0.7, block peak). Audio thread. */
    void updateInputLevel (float blockPeak) noexcept;

    /** Opens `takeFile` as a new take for the loop start..end (quarter notes)
        and arms it, discarding anything left from an earlier take. Returns
        the user's message on failure, or an empty string when armed. Message
        thread. */
    juce::String arm (const juce::File& takeFile, double loopStart, double loopEnd);

    /** Writes the part of the block that falls inside the loop. Never
        blocks, allocates or touches the disk. Audio thread. */
    void process (const float* const* channels, int numChannels, int numFrames, float blockPeak,
                  const TransportSnapshot::Values& transport) noexcept;

    /** Closes the take and returns its file, or an empty file (and no file
        on disk) when nothing was written. Message thread. */
    juce::File finish();

    /** finish() and delete the file. Message thread. */
    void cancel();

    State getState() const noexcept { return (State) state.load(); }
    /** What the last layout said of the "Context" input; true until one
        says otherwise. */
    bool hasInput() const noexcept { return inputPresent.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getNumChannels() const noexcept { return numChannels.load(); }
    /** Frames accepted into the take, the length its file will have. */
    juce::int64 getSamplesWritten() const noexcept { return samplesWritten.load(); }
    /** Frames of the take lost to a full queue or to a block skipped while
        the lock was held. */
    juce::int64 getFramesDropped() const noexcept { return framesDropped.load(); }
    /** Frames queued for the writer thread and not yet in the file; 0
        without a take. Message thread. */
    int getQueuedFrames() const noexcept;
    float getInputLevel() const noexcept { return inputLevel.load(); }
    float getPeak() const noexcept { return peak.load(); }
    bool hasOverflowed() const noexcept { return overflowed.load(); }
    bool hasReachedLoopEnd() const noexcept { return reachedLoopEnd.load(); }
    double getStartPpq() const noexcept { return startPpq.load(); }
    double getLoopStartPpq() const noexcept { return loopStartPpq.load(); }
    double getLoopEndPpq() const noexcept { return loopEndPpq.load(); }

    /** Seconds written so far; 0 without a sample rate. */
    double getRecordedSeconds() const noexcept;

private:
    juce::TimeSliceThread writerThread { "Quillark capture" };
    std::unique_ptr<CaptureWriter> writer;
    juce::File file;
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> numChannels { 0 };
    std::atomic<int> writerChannels { 0 };
    std::atomic<juce::int64> maxSamples { 0 };

    // Guards activeWriter and the take's opening and closing. The audio
    // thread only ever tries it; the message thread holds it for a few
    // assignments.
    TryLock lock;
    CaptureWriter* activeWriter = nullptr;
    std::atomic<int> state { idle };
    std::atomic<juce::int64> samplesWritten { 0 };
    std::atomic<juce::int64> framesDropped { 0 };
    std::atomic<double> startPpq { 0.0 };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> overflowed { false };
    std::atomic<double> loopStartPpq { 0.0 };
    std::atomic<double> loopEndPpq { 0.0 };
    std::atomic<bool> reachedLoopEnd { false };
    std::atomic<bool> inputPresent { true };

    // Touched only by the audio thread under the lock (and reset under it).
    double lastPpq = 0.0;
    bool wasPlaying = false;

    /** Counts a running take's lost frames. Audio thread. */
    void drop (juce::int64 frames) noexcept;

    /** Moves an armed or running take to finished, without the lock. */
    void endTake() noexcept;

    JUCE_DECLARE_NON_COPYABLE (CaptureEngine)
};

} // namespace quill_ark
