#include "CaptureEngine.h"

#include "foundation/AudioFormats.h"
#include "foundation/ServiceThread.h"

#include <cmath>
#include <limits>

namespace quill_ark
{
namespace
{
const juce::String cannotOpen ("Could not open the capture file for writing");

bool sameRate (double a, double b) noexcept
{
    if (a == b)
        return true;

    if (! std::isfinite (a) || ! std::isfinite (b))
        return false;

    return std::abs (a - b) <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** round(x) to the nearest frame, halves away from zero, limited to low..high. */
int frameAt (double frames, int low, int high) noexcept
{
    return (int) juce::jlimit ((double) low, (double) high, std::round (frames));
}
} // namespace

CaptureEngine::CaptureEngine() = default;

CaptureEngine::~CaptureEngine()
{
    cancel();
    // A time slice writes at most the queued blocks, so this returns soon.
    stopWithoutKilling (writerThread);
}

void CaptureEngine::prepare (double newSampleRate, int newNumChannels) noexcept
{
    if (newSampleRate <= 0.0)
        return;

    if (sameRate (newSampleRate, sampleRate.load()) && newNumChannels == numChannels.load())
        return;

    if (state.load() != idle)
        state.store (finished);

    sampleRate.store (newSampleRate);
    numChannels.store (newNumChannels);
    maxSamples.store ((juce::int64) (newSampleRate * maxSeconds));
}

void CaptureEngine::release() noexcept
{
    inputLevel.store (0.0f);
    auto expected = (int) capturing;
    state.compare_exchange_strong (expected, finished);
}

void CaptureEngine::setInputPresent (bool present) noexcept
{
    inputPresent.store (present);

    // Read after the store: an arm that stored its state before this read is
    // ended here, and one after it sees the store itself.
    if (! present)
        endTake();
}

void CaptureEngine::endTake() noexcept
{
    auto current = state.load();

    while ((current == armed || current == capturing) && ! state.compare_exchange_weak (current, finished))
    {
    }
}

void CaptureEngine::updateInputLevel (float blockPeak) noexcept
{
    // Only the audio thread changes the level while blocks run.
    inputLevel.store (std::max (inputLevel.load (std::memory_order_relaxed) * 0.7f, blockPeak),
                      std::memory_order_relaxed);
}

int CaptureEngine::getQueuedFrames() const noexcept
{
    return writer != nullptr ? writer->getQueuedFrames() : 0;
}

void CaptureEngine::drop (juce::int64 frames) noexcept
{
    framesDropped.store (framesDropped.load (std::memory_order_relaxed) + frames, std::memory_order_relaxed);
    overflowed.store (true, std::memory_order_relaxed);
}

double CaptureEngine::getRecordedSeconds() const noexcept
{
    const auto rate = sampleRate.load();
    return rate > 0.0 ? (double) samplesWritten.load() / rate : 0.0;
}

juce::String CaptureEngine::arm (const juce::File& takeFile, double loopStart, double loopEnd)
{
    cancel();

    const auto rate = sampleRate.load();
    const auto channels = numChannels.load();

    if (rate <= 0.0 || channels < 1 || channels > maxChannels || ! (loopEnd > loopStart))
        return cannotOpen;

    takeFile.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (takeFile, 32768);

    if (stream->failedToOpen())
        return cannotOpen;

    auto wavWriter = createWavWriter (std::move (stream), rate, (unsigned int) channels, 24);

    if (wavWriter == nullptr)
        return cannotOpen; // the empty file stays, as a failed open leaves it

    if (! writerThread.isThreadRunning())
        writerThread.startThread();

    writer = std::make_unique<CaptureWriter> (std::move (wavWriter), writerThread, (int) rate);
    file = takeFile;

    const TryLock::ScopedLockType sl (lock);
    writerChannels.store (channels);
    samplesWritten.store (0);
    framesDropped.store (0);
    startPpq.store (0.0);
    overflowed.store (false);
    peak.store (0.0f);
    loopStartPpq.store (loopStart);
    loopEndPpq.store (loopEnd);
    reachedLoopEnd.store (false);
    lastPpq = 0.0;
    wasPlaying = false;
    state.store (armed);
    activeWriter = writer.get();

    // The input may have gone since the editor looked: a take that cannot
    // start must not wait for ever.
    if (! inputPresent.load())
        endTake();

    return {};
}

void CaptureEngine::process (const float* const* channels, int channelCount, int numFrames, float blockPeak,
                             const TransportSnapshot::Values& transport) noexcept
{
    if (numFrames < 1)
        return;

    // Nothing armed or recording: no lock, no work. Arming sets the state
    // under the lock, so a block that sees it armed finds the whole take
    // once it holds the lock.
    const auto before = state.load (std::memory_order_relaxed);

    if (before != armed && before != capturing)
        return;

    const TryLock::ScopedTryLockType tryLock (lock);

    if (! tryLock.isLocked())
    {
        // The editor is opening or closing a take; waiting is not an option
        // here, so a running take loses this block like a full queue would.
        if (state.load (std::memory_order_relaxed) == capturing)
            drop (numFrames);

        return;
    }

    const auto rate = sampleRate.load();
    const auto takeChannels = writerChannels.load();

    const auto span = transport.blockSpan (numFrames, rate);

    if (activeWriter == nullptr || ! span || channelCount < takeChannels || channelCount > maxChannels)
        return;

    const auto samplesPerQuarter = span->samplesPerQuarter;
    const auto ppq = span->start;
    const auto blockEnd = span->end;
    const auto loopStart = loopStartPpq.load();
    const auto loopEnd = loopEndPpq.load();

    const bool playing = transport.countsAsPlaying();
    const bool jumpedBack = playing && wasPlaying && lastPpq > ppq;
    lastPpq = ppq;
    wasPlaying = playing;

    int startOffset = 0;

    switch (state.load (std::memory_order_relaxed))
    {
        case armed:
            if (! (playing && span->arrivesAt (loopStart)))
                return;

            startOffset = frameAt ((loopStart - ppq) * samplesPerQuarter, 0, numFrames);
            startPpq.store (loopStart, std::memory_order_relaxed);
            state.store (capturing, std::memory_order_release);
            break;

        case capturing:
            if (! playing)
            {
                state.store (finished, std::memory_order_release);
                return;
            }

            if (jumpedBack)
            {
                // The host wrapped round before the end was seen.
                reachedLoopEnd.store (true, std::memory_order_relaxed);
                state.store (finished, std::memory_order_release);
                return;
            }

            break;

        default:
            return;
    }

    auto endOffset = numFrames;

    if (blockEnd >= loopEnd)
        endOffset = frameAt ((loopEnd - ppq) * samplesPerQuarter, startOffset, numFrames);

    if (endOffset > startOffset)
    {
        const float* from[maxChannels]; // only the take's channels are read; clearing all would cost more

        for (int c = 0; c < takeChannels; ++c)
            from[c] = channels[c] + startOffset;

        const auto frames = endOffset - startOffset;

        if (activeWriter->write (from, frames))
        {
            peak.store (std::max (peak.load (std::memory_order_relaxed), blockPeak), std::memory_order_relaxed);
            const auto written = samplesWritten.load (std::memory_order_relaxed) + frames;
            samplesWritten.store (written, std::memory_order_relaxed);

            if (written >= maxSamples.load (std::memory_order_relaxed))
                state.store (finished, std::memory_order_release);
        }
        else
        {
            drop (frames);
        }
    }

    if (blockEnd >= loopEnd)
    {
        reachedLoopEnd.store (true, std::memory_order_relaxed);
        state.store (finished, std::memory_order_release);
    }
}

juce::File CaptureEngine::finish()
{
    {
        const TryLock::ScopedLockType sl (lock);
        activeWriter = nullptr;
        state.store (idle);
    }

    if (writer == nullptr)
        return {};

    writer.reset(); // drains the queue and completes the header
    auto take = std::exchange (file, juce::File());

    if (samplesWritten.load() > 0)
        return take;

    take.deleteFile();
    return {};
}

void CaptureEngine::cancel()
{
    finish().deleteFile();
}

} // namespace quill_ark
