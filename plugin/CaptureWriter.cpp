#include "CaptureWriter.h"

#include <algorithm>
#include <cstring>

namespace quill_ark
{

namespace
{
    /** How long the writer thread rests while the queue is empty: a tenth
        of the one second the queue holds, so it never comes close to full. */
    constexpr int idlePollMs = 5;
}

CaptureWriter::CaptureWriter (std::unique_ptr<juce::AudioFormatWriter> w, juce::TimeSliceThread& t, int queueFrames)
    : writer (std::move (w)),
      thread (t),
      numChannels (writer->getNumChannels()),
      capacity (juce::jmax (1, queueFrames)),
      storage ((size_t) numChannels * (size_t) capacity),
      readPointers ((size_t) numChannels)
{
    // Touching every page here, on the arming thread, spares the audio
    // thread a page fault on its first pass round the queue. The stores are
    // volatile: zeroing fresh memory could otherwise be folded into an
    // allocation that leaves the pages unmapped.
    auto* bytes = reinterpret_cast<volatile char*> (storage.get());
    const auto size = sizeof (float) * (size_t) numChannels * (size_t) capacity;
    const auto page = (size_t) juce::jmax (1, juce::SystemStats::getPageSize());

    for (size_t at = 0; at < size; at += page)
        bytes[at] = 0;
    thread.addTimeSliceClient (this);
}

CaptureWriter::~CaptureWriter()
{
    // Waits for a slice in progress; after that only this thread drains.
    thread.removeTimeSliceClient (this);

    while (drain())
    {
    }

    writer.reset(); // completes the header
}

bool CaptureWriter::write (const float* const* channels, int numFrames) noexcept
{
    if (numFrames <= 0)
        return true;

    // Only this thread stores the count, so its own last store is current.
    const auto at = producer.queued.load (std::memory_order_relaxed);

    if (at + numFrames - producer.consumedSeen > capacity)
    {
        producer.consumedSeen = consumer.consumed.load (std::memory_order_acquire);

        if (at + numFrames - producer.consumedSeen > capacity)
            return false;
    }

    const auto start = producer.start;
    const auto first = std::min (numFrames, capacity - start);

    for (int c = 0; c < numChannels; ++c)
    {
        auto* ring = channelStart (c);
        std::memcpy (ring + start, channels[c], sizeof (float) * (size_t) first);

        if (first < numFrames)
            std::memcpy (ring, channels[c] + first, sizeof (float) * (size_t) (numFrames - first));
    }

    producer.queued.store (at + numFrames, std::memory_order_release);
    producer.start = start + numFrames >= capacity ? start + numFrames - capacity : start + numFrames;
    claimForWriting (producer.start, numFrames);
    return true;
}

void CaptureWriter::claimForWriting (int start, int numFrames) const noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    // The writer thread last read these lines; owning them again means
    // taking them from its core's cache. Asking for that now lets it happen
    // while the host is busy elsewhere, instead of during the next block.
    constexpr int framesPerLine = 64 / (int) sizeof (float);
    const auto first = std::min (numFrames, capacity - start);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* ring = channelStart (c);

        for (int i = 0; i < first; i += framesPerLine)
            asm volatile ("prefetchw %0" : : "m" (ring[start + i]));

        for (int i = 0; i < numFrames - first; i += framesPerLine)
            asm volatile ("prefetchw %0" : : "m" (ring[i]));
    }
   #else
    juce::ignoreUnused (start, numFrames);
   #endif
}

int CaptureWriter::getQueuedFrames() const noexcept
{
    const auto consumed = consumer.consumed.load (std::memory_order_acquire);
    return (int) std::max<juce::int64> (0, producer.queued.load (std::memory_order_acquire) - consumed);
}

bool CaptureWriter::drain()
{
    auto at = consumer.consumed.load (std::memory_order_relaxed);
    const auto end = producer.queued.load (std::memory_order_acquire);

    if (at == end)
        return false;

    while (at < end)
    {
        const auto start = (int) (at % capacity);
        const auto size = (int) std::min<juce::int64> (end - at, capacity - start);

        for (int c = 0; c < numChannels; ++c)
            readPointers[c] = channelStart (c) + start;

        writer->writeFromFloatArrays (readPointers.get(), numChannels, size);
        at += size;

        // The part is in the file's buffer: the audio thread may reuse it.
        consumer.consumed.store (at, std::memory_order_release);
    }

    return true;
}

int CaptureWriter::useTimeSlice()
{
    return drain() ? 0 : idlePollMs;
}

} // namespace quill_ark
