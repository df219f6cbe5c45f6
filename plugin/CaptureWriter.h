#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace quill_ark
{

/** Writes a take to its file from a writer thread while the audio thread
    only copies into a lock-free queue.

    JUCE's ThreadedWriter wakes its thread on every block, and waking takes
    a mutex: a lock on the audio thread. Here the writer thread polls the
    queue instead (every few milliseconds while it is empty), so write()
    never locks, waits, allocates, faults a page in or makes a system call.

    The queue is a single-producer single-consumer ring of one buffer per
    channel. Each side's position sits on a cache line of its own, next to
    that side's last look at the other's position: the audio thread reads
    the writer thread's position only when the room it last saw is not
    enough, so a block costs its copy and one release store, not a trip of
    a shared cache line between the two cores.

    write() runs on the audio thread; construction and destruction on any
    one other thread, which the destructor blocks until everything queued
    is on disk and the file is complete; getQueuedFrames() on any thread. */
class CaptureWriter final : private juce::TimeSliceClient
{
public:
    /** Takes the writer; queueFrames is how much the queue holds before a
        write is refused (an overflow). */
    CaptureWriter (std::unique_ptr<juce::AudioFormatWriter> writer, juce::TimeSliceThread& thread, int queueFrames);
    ~CaptureWriter() override;

    /** Queues the frames of each channel the writer has; false (and nothing
        queued) when the queue lacks room for all of them. Audio thread. */
    bool write (const float* const* channels, int numFrames) noexcept;

    /** Frames queued and not yet handed to the file (any thread; a moment's
        view while both sides run). */
    int getQueuedFrames() const noexcept;

private:
    /** The audio thread's count of frames queued since the take began, its
        own copy of the writer thread's count as last read, and where in the
        ring its next write starts (kept, not divided out, on every block). */
    struct alignas (64) ProducerSide
    {
        std::atomic<juce::int64> queued { 0 };
        juce::int64 consumedSeen = 0;
        int start = 0;
    };

    /** The writer thread's count of frames handed to the file. */
    struct alignas (64) ConsumerSide
    {
        std::atomic<juce::int64> consumed { 0 };
    };

    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::TimeSliceThread& thread;
    const int numChannels;
    const int capacity;
    juce::HeapBlock<float> storage; // channel c starts at c * capacity
    juce::HeapBlock<const float*> readPointers;

    ProducerSide producer;
    ConsumerSide consumer;

    float* channelStart (int channel) const noexcept { return storage.get() + (size_t) channel * (size_t) capacity; }

    /** Asks for the cache lines of the next numFrames from `start` for
        writing, without waiting for them. Audio thread. */
    void claimForWriting (int start, int numFrames) const noexcept;

    /** Moves what is queued to the file; true when anything was. */
    bool drain();
    int useTimeSlice() override;

    JUCE_DECLARE_NON_COPYABLE (CaptureWriter)
};

} // namespace quill_ark
