#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace host_support
{

/** A host transport with a loop, as a DAW's: the play head the plug-in
    reads, and where each audio block starts. While it rolls it goes round
    the loop; like DAWs, it ends a block exactly at the loop end, so the next
    block starts exactly at the loop start. Stopped, it stays where it is.

    The position is the audio thread's (the plug-in reads the play head in
    its processBlock, on that thread); rolling and stopping are asked for
    from any thread and take effect at the next block. */
class LoopingTransport final : public juce::AudioPlayHead
{
public:
    struct Settings
    {
        double sampleRate = 48000.0;
        double bpm = 120.0;
        int numerator = 4;
        int denominator = 4;
        double loopStartPpq = 1.0;
        double loopEndPpq = 3.0;
    };

    explicit LoopingTransport (Settings);

    juce::Optional<PositionInfo> getPosition() const override;

    /** Frames of the next block, at most `maxFrames` (audio thread). Also
        starts or stops the transport when that was asked for. */
    int beginBlock (int maxFrames);

    /** Moves on by the block just processed, wrapping at the loop end (audio thread). */
    void endBlock (int frames);

    void roll() noexcept { wantsToRoll = true; }
    void stop() noexcept { wantsToRoll = false; }

    bool isRolling() const noexcept { return rolling; }
    /** Full passes round the loop so far. */
    int passes() const noexcept { return completedPasses; }
    /** Timeline position in samples at the start of the current block (audio thread). */
    juce::int64 position() const noexcept { return positionSamples; }

    double samplesPerQuarter() const noexcept { return 60.0 / settings.bpm * settings.sampleRate; }
    juce::int64 loopStartSample() const noexcept;
    juce::int64 loopEndSample() const noexcept;

private:
    const Settings settings;
    juce::int64 positionSamples = 0;
    std::atomic<bool> wantsToRoll { false };
    std::atomic<bool> rolling { false };
    std::atomic<int> completedPasses { 0 };
};

} // namespace host_support
