/*
 * Keeps the timeline position in whole samples and derives beats, bars and seconds from it, so
 * rounding does not build up over passes. For each block, beginBlock gives the frame count, the
 * plug-in processes that many, and endBlock takes the same count. Atomics carry the roll request
 * and the pass count between threads.
 */
#include "LoopingTransport.h"

#include <cmath>

namespace host_support
{

LoopingTransport::LoopingTransport (Settings s) : settings (s)
{
}

juce::int64 LoopingTransport::loopStartSample() const noexcept
{
    return (juce::int64) std::llround (settings.loopStartPpq * samplesPerQuarter());
}

juce::int64 LoopingTransport::loopEndSample() const noexcept
{
    return (juce::int64) std::llround (settings.loopEndPpq * samplesPerQuarter());
}

juce::Optional<juce::AudioPlayHead::PositionInfo> LoopingTransport::getPosition() const
{
    const auto ppq = (double) positionSamples / samplesPerQuarter();
    const auto quartersPerBar = settings.numerator * 4.0 / settings.denominator;

    PositionInfo info;
    info.setBpm (settings.bpm);
    info.setTimeSignature (TimeSignature { settings.numerator, settings.denominator });
    info.setTimeInSamples (positionSamples);
    info.setTimeInSeconds ((double) positionSamples / settings.sampleRate);
    info.setPpqPosition (ppq);
    // In 4/4 at ppq 5, the bar starts at 4 and the bar count is 1, counting from 0.
    info.setPpqPositionOfLastBarStart (std::floor (ppq / quartersPerBar) * quartersPerBar);
    info.setBarCount ((juce::int64) std::floor (ppq / quartersPerBar));
    info.setIsPlaying (rolling);
    info.setIsLooping (true);
    info.setLoopPoints (LoopPoints { settings.loopStartPpq, settings.loopEndPpq });
    return info;
}

int LoopingTransport::beginBlock (int maxFrames)
{
    rolling = wantsToRoll.load();

    // With the default settings the loop ends at sample 72000, so at 71800 a request for 512
    // frames gives 200.
    if (rolling && positionSamples < loopEndSample())
        return (int) juce::jmin ((juce::int64) maxFrames, loopEndSample() - positionSamples);

    return maxFrames;
}

void LoopingTransport::endBlock (int frames)
{
    if (! rolling)
        return;

    positionSamples += frames;

    // Equality is enough because beginBlock cut the block to end here; a larger count would step
    // over the end and not wrap.
    if (positionSamples == loopEndSample())
    {
        positionSamples = loopStartSample();
        ++completedPasses;
    }
}

} // namespace host_support
