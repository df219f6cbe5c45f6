#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quill_ark
{

/** Writes a take to its file from a writer thread while the audio thread
    only copies into a lock-free queue.

    JUCE's ThreadedWriter wakes its thread on every block, and waking takes
    a mutex: a lock on the audio thread. Here the writer thread polls the
    queue instead (every few milliseconds while it is empty), so write()
    never locks, waits, allocates or makes a system call.

    write() runs on the audio thread; construction and destruction on any
    one other thread, which the destructor blocks until everything queued
    is on disk and the file is complete. */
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

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::TimeSliceThread& thread;
    juce::AudioBuffer<float> queue;
    juce::AbstractFifo fifo;
    juce::HeapBlock<const float*> readPointers;

    /** Moves what is queued to the file; true when anything was. */
    bool drain();
    int useTimeSlice() override;

    JUCE_DECLARE_NON_COPYABLE (CaptureWriter)
};

} // namespace quill_ark
