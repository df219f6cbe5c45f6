/*
 * Carries the host transport between threads and derives block, bar and loop sizes from it.
 * write() stores a Values field by field and read() gathers a new one, while the arithmetic works
 * on such plain copies. BlockContinuity compares a block's start with the end it remembered, so
 * mark() must see the blocks in order.
 */
#include "TransportSnapshot.h"

#include <cmath>

namespace quill_ark
{

bool TransportSnapshot::Values::isLoopAvailable() const noexcept
{
    return isLooping && hasLoop && bpm > 0.0 && loopEndPpq > loopStartPpq;
}

std::optional<TransportSnapshot::Values::BlockSpan> TransportSnapshot::Values::blockSpan (int numFrames,
                                                                                           double sampleRate) const noexcept
{
    // At 120 bpm and 48000 Hz a quarter is 60 / 120 * 48000 = 24000 samples, so 512 frames span
    // about 0.0213 quarters.
    const auto samplesPerQuarter = bpm > 0.0 && sampleRate > 0.0 ? 60.0 / bpm * sampleRate : 0.0;

    // The negated test also turns away NaN, which a plain <= 0.0 would let through.
    if (! (samplesPerQuarter > 0.0))
        return std::nullopt;

    const auto length = numFrames / samplesPerQuarter;
    return BlockSpan { samplesPerQuarter, ppqPosition, length, ppqPosition + length, continuesBlockBefore };
}

void BlockContinuity::mark (TransportSnapshot::Values& values, int numFrames, double sampleRate) noexcept
{
    // This span copies the flag as it was before marking, so arrivesAt() needs a span taken after
    // mark().
    const auto span = values.blockSpan (numFrames, sampleRate);
    const auto playing = values.isPlaying && values.hasPlayHead;

    // Within half a frame: positions a host computes from its sample clock
    // round differently from one block to the next.
    values.continuesBlockBefore = span.has_value() && playing && lastPlaying
                                  && std::abs (span->start - lastEndPpq) * span->samplesPerQuarter < 0.5;

    // A stopped block or one without a span breaks the chain: the next block cannot count as
    // continuing, whatever its position.
    lastPlaying = playing && span.has_value();
    lastEndPpq = span.has_value() ? span->end : 0.0;
}

double TransportSnapshot::Values::quarterNotesPerBar() const noexcept
{
    if (timeSigNumerator < 1 || timeSigDenominator < 1)
        return 0.0;

    // 6/8 gives 6 * 4.0 / 8 = 3 quarters.
    return timeSigNumerator * 4.0 / timeSigDenominator;
}

double TransportSnapshot::Values::loopLengthSeconds() const noexcept
{
    // Eight quarters at 120 bpm last 8 * 60 / 120 = 4 seconds; an end before the start gives a
    // negative length.
    return bpm > 0.0 ? (loopEndPpq - loopStartPpq) * 60.0 / bpm : 0.0;
}

TransportSnapshot::Values TransportSnapshot::read() const noexcept
{
    // continuesBlockBefore has no atomic, so it stays false in this copy.
    Values v;
    v.bpm = bpm.load (std::memory_order_relaxed);
    v.timeSigNumerator = timeSigNumerator.load (std::memory_order_relaxed);
    v.timeSigDenominator = timeSigDenominator.load (std::memory_order_relaxed);
    v.ppqPosition = ppqPosition.load (std::memory_order_relaxed);
    v.timeInSeconds = timeInSeconds.load (std::memory_order_relaxed);
    v.isPlaying = isPlaying.load (std::memory_order_relaxed);
    v.isRecording = isRecording.load (std::memory_order_relaxed);
    v.isLooping = isLooping.load (std::memory_order_relaxed);
    v.hasLoop = hasLoop.load (std::memory_order_relaxed);
    v.loopStartPpq = loopStartPpq.load (std::memory_order_relaxed);
    v.loopEndPpq = loopEndPpq.load (std::memory_order_relaxed);
    v.hasPlayHead = hasPlayHead.load (std::memory_order_relaxed);
    return v;
}

void TransportSnapshot::write (const Values& v) noexcept
{
    bpm.store (v.bpm, std::memory_order_relaxed);
    timeSigNumerator.store (v.timeSigNumerator, std::memory_order_relaxed);
    timeSigDenominator.store (v.timeSigDenominator, std::memory_order_relaxed);
    ppqPosition.store (v.ppqPosition, std::memory_order_relaxed);
    timeInSeconds.store (v.timeInSeconds, std::memory_order_relaxed);
    isPlaying.store (v.isPlaying, std::memory_order_relaxed);
    isRecording.store (v.isRecording, std::memory_order_relaxed);
    isLooping.store (v.isLooping, std::memory_order_relaxed);
    hasLoop.store (v.hasLoop, std::memory_order_relaxed);
    loopStartPpq.store (v.loopStartPpq, std::memory_order_relaxed);
    loopEndPpq.store (v.loopEndPpq, std::memory_order_relaxed);
    hasPlayHead.store (v.hasPlayHead, std::memory_order_relaxed);
}

} // namespace quill_ark
