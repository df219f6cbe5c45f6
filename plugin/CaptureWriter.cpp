#include "CaptureWriter.h"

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
      queue ((int) writer->getNumChannels(), juce::jmax (1, queueFrames)),
      fifo (juce::jmax (1, queueFrames)),
      readPointers ((size_t) writer->getNumChannels())
{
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

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (numFrames, start1, size1, start2, size2);

    if (size1 + size2 < numFrames)
        return false;

    for (int c = 0; c < queue.getNumChannels(); ++c)
    {
        queue.copyFrom (c, start1, channels[c], size1);

        if (size2 > 0)
            queue.copyFrom (c, start2, channels[c] + size1, size2);
    }

    fifo.finishedWrite (size1 + size2);
    return true;
}

bool CaptureWriter::drain()
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    if (size1 + size2 == 0)
        return false;

    const auto writePart = [this] (int start, int size)
    {
        if (size <= 0)
            return;

        for (int c = 0; c < queue.getNumChannels(); ++c)
            readPointers[c] = queue.getReadPointer (c, start);

        writer->writeFromFloatArrays (readPointers.get(), queue.getNumChannels(), size);
    };

    writePart (start1, size1);
    writePart (start2, size2);
    fifo.finishedRead (size1 + size2);
    return true;
}

int CaptureWriter::useTimeSlice()
{
    return drain() ? 0 : idlePollMs;
}

} // namespace quill_ark
