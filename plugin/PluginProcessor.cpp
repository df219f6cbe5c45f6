/*
 * Passes the host's audio from input to output and, on the way, publishes the host's transport and
 * feeds the two loop captures. Each block takes the same path: the transport is stored, read back
 * as one set of values, marked for continuity, then handed to the MIDI capture and the audio
 * capture before the input is passed through. The capture engine must know its format and whether
 * audio can arrive, which the prepare and layout callbacks tell it. Transport fields are atomics
 * written on the audio thread, while the track name sits behind a lock that the audio path never
 * takes.
 */
#include "PluginProcessor.h"
#include "BlockPeak.h"
#include "PassThrough.h"
#include "PluginEditor.h"

#include "foundation/ApiIdentity.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/LogStart.h"

#include <limits>

namespace quill_ark
{

namespace
{
    // Undefined is the type of a processor built outside any wrapper, so it counts as unhosted, as
    // Standalone does; VST3 or LV2 gives true.
    bool isHostedByAPlugInWrapper (juce::AudioProcessor::WrapperType wrapper)
    {
        return wrapper != juce::AudioProcessor::wrapperType_Undefined
            && wrapper != juce::AudioProcessor::wrapperType_Standalone;
    }
} // namespace

juce::AudioProcessor::BusesProperties AudioPluginAudioProcessor::makeBuses()
{
    // Both buses start enabled and stereo; isBusesLayoutSupported decides what a host may change
    // them to.
    return BusesProperties()
        .withInput ("Context", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : juce::AudioProcessor (makeBuses())
{
    const juce::String wrapperName (getWrapperTypeDescription (wrapperType));

    // Hosts scanning plug-ins and the LV2 build step build processors they
    // never use: the log file waits for the first prepareToPlay or show.
    log::holdUntilUsed();

    log::describeHost (log::hostDescription (wrapperName, juce::PluginHostType().getHostDescription(),
                                             juce::PluginHostType::getHostPath()));

    api::setHostName (hostName (wrapperType));

    if (log::isEnabled (log::Level::info))
        log::write (log::Level::info, "plugin", "processor created (" + wrapperName + ")");
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    if (log::isEnabled (log::Level::info))
        log::write (log::Level::info, "plugin", "processor destroyed");
}

juce::String AudioPluginAudioProcessor::hostName (juce::AudioProcessor::WrapperType wrapper)
{
    // Inside a wrapper the type's description would only name the format, such as "VST3", so the
    // host application is asked for instead.
    if (isHostedByAPlugInWrapper (wrapper))
        return juce::PluginHostType().getHostDescription();

    return juce::AudioProcessor::getWrapperTypeDescription (wrapper);
}

double AudioPluginAudioProcessor::getTailLengthSeconds() const
{
    // An endless tail asks the host to keep calling processBlock after its input falls silent; the
    // transport and both captures advance only there.
    return std::numeric_limits<double>::infinity();
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    // Without memory for a window the host shows none rather than ending.
    juce::AudioProcessorEditor* editor = nullptr;
    // The assignment happens only after construction succeeds, so an exception leaves the pointer
    // null. The host owns the editor it gets.
    guarded::run ("plugin", "creating the editor", [&] { editor = new AudioPluginAudioProcessorEditor (*this); });
    return editor;
}

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
    // The workspace lives only as long as the instance: nothing is saved.
}

void AudioPluginAudioProcessor::setStateInformation (const void*, int)
{
}

void AudioPluginAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // An empty name counts as no news: the last name known stays.
    if (properties.name.isEmpty())
        return;

    guarded::run ("plugin", "updateTrackProperties", [&]
    {
        const juce::ScopedLock sl (trackNameLock);
        trackName = properties.name;
    });
}

juce::String AudioPluginAudioProcessor::getTrackName() const
{
    const juce::ScopedLock sl (trackNameLock);
    // The copy is made before the lock is released, so a host thread renaming the track cannot
    // change it midway.
    return trackName;
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // A layout without any output bus is treated as disabled, which the next test refuses.
    const auto output = layout.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                     : layout.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::stereo() && output != juce::AudioChannelSet::mono())
        return false;

    // A switched-off input still has its entry in the list, so it passes here and is accepted
    // below as disabled. Input and output are judged separately: mono in with stereo out is
    // allowed.
    if (layout.inputBuses.size() != 1)
        return false;

    const auto input = layout.inputBuses.getReference (0);
    return input == juce::AudioChannelSet::stereo()
        || input == juce::AudioChannelSet::mono()
        || input.isDisabled();
}

void AudioPluginAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    guarded::run ("plugin", "prepareToPlay", [&] { prepare (sampleRate, maximumExpectedSamplesPerBlock); });
}

void AudioPluginAudioProcessor::prepare (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    log::start();

    if (log::isEnabled (log::Level::info))
        log::write (log::Level::info, "plugin",
                    "prepareToPlay " + juce::String (sampleRate) + " Hz, " + juce::String (maximumExpectedSamplesPerBlock)
                        + " samples, " + juce::String (getTotalNumInputChannels()) + " in / "
                        + juce::String (getTotalNumOutputChannels()) + " out");

    // A disabled or missing input counts 0 channels, and the engine is then prepared for 2; a mono
    // input gives 1.
    const auto* inputBus = getBus (true, 0);
    const auto inputChannels = inputBus != nullptr ? inputBus->getNumberOfChannels() : 0;

    // A change of rate or channel count ends a take; the same format keeps it.
    captureEngine.prepare (sampleRate, inputChannels >= 1 ? inputChannels : 2);

    // Hosts give an instrument on a MIDI track no audio at all; the page
    // then says so instead of offering a capture that could never start.
    const auto audioIn = hasContextInput();
    captureEngine.setInputPresent (audioIn);

    if (! audioIn && log::isEnabled (log::Level::info))
        log::write (log::Level::info, "plugin", "no audio reaches the Context input on this track: loop capture is off");
}

void AudioPluginAudioProcessor::processorLayoutsChanged()
{
    // Repeats the check made in prepare, so the engine's flag also follows a layout change that no
    // prepareToPlay comes after.
    captureEngine.setInputPresent (hasContextInput());
}

bool AudioPluginAudioProcessor::hasContextInput() const noexcept
{
    const auto* inputBus = getBus (true, 0);
    return inputBus != nullptr && inputBus->isEnabled() && inputBus->getNumberOfChannels() > 0;
}

void AudioPluginAudioProcessor::releaseResources()
{
    guarded::run ("plugin", "releaseResources", [this]
    {
        if (log::isEnabled (log::Level::debug))
            log::write (log::Level::debug, "plugin", "releaseResources");

        captureEngine.release();
    });
}

void AudioPluginAudioProcessor::updateTransport() noexcept
{
    auto* hostPlayHead = getPlayHead();
    // Stored ahead of the early returns, which leave the remaining fields at their last values.
    transport.hasPlayHead.store (hostPlayHead != nullptr, std::memory_order_relaxed);

    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();

    if (! position.hasValue())
        return;

    // Values the host may omit are stored only when given: after a block at 120 BPM, one without a
    // tempo leaves 120 in place.
    if (const auto bpm = position->getBpm())
        transport.bpm.store (*bpm, std::memory_order_relaxed);

    if (const auto signature = position->getTimeSignature())
    {
        transport.timeSigNumerator.store (signature->numerator, std::memory_order_relaxed);
        transport.timeSigDenominator.store (signature->denominator, std::memory_order_relaxed);
    }

    if (const auto ppq = position->getPpqPosition())
        transport.ppqPosition.store (*ppq, std::memory_order_relaxed);

    if (const auto seconds = position->getTimeInSeconds())
        transport.timeInSeconds.store (*seconds, std::memory_order_relaxed);

    transport.isPlaying.store (position->getIsPlaying(), std::memory_order_relaxed);
    transport.isRecording.store (position->getIsRecording(), std::memory_order_relaxed);
    transport.isLooping.store (position->getIsLooping(), std::memory_order_relaxed);

    if (const auto loop = position->getLoopPoints())
    {
        transport.loopStartPpq.store (loop->ppqStart, std::memory_order_relaxed);
        transport.loopEndPpq.store (loop->ppqEnd, std::memory_order_relaxed);
        // An empty or reversed range is no loop: 4 to 8 sets the flag, 4 to 4 clears it.
        transport.hasLoop.store (loop->ppqEnd > loop->ppqStart, std::memory_order_relaxed);
    }
    else
    {
        transport.hasLoop.store (false, std::memory_order_relaxed);
    }
}

void AudioPluginAudioProcessor::captureInput (const juce::AudioBuffer<float>& input,
                                              const TransportSnapshot::Values& now) noexcept
{
    const auto numSamples = input.getNumSamples();

    if (numSamples < 1)
        return;

    // The loudest channel decides: channel peaks of 0.2 and 0.7 give 0.7. The one result serves
    // both the level and the capture.
    float peak = 0.0f;

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        peak = std::max (peak, blockPeak (input.getReadPointer (channel), numSamples));

    captureEngine.updateInputLevel (peak);
    captureEngine.process (input.getArrayOfReadPointers(), input.getNumChannels(), numSamples, peak, now);
}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Must precede the read below, so that `now` describes this block and not the last one.
    updateTransport();

    const auto numSamples = buffer.getNumSamples();
    const bool offline = isNonRealtime();
    auto now = transport.read();
    blockContinuity.mark (now, numSamples, getSampleRate());

    // Offline renders feed neither capture, though their audio still passes through. MIDI is taken
    // before the input check, so a track without audio can still capture a melody.
    if (! offline)
        melodyCapture.process (midi, numSamples, getSampleRate(), now);

    auto output = getBusBuffer (buffer, false, 0);

    if (! hasContextInput())
    {
        // The buffer may arrive with leftover samples, so silence has to be written.
        output.clear();
        return;
    }

    const auto input = getBusBuffer (buffer, true, 0);

    // Input and output channels share the host buffer's memory, so the capture reads the input
    // before the pass-through writes.
    if (! offline)
        captureInput (input, now);

    pass_through::apply (input, output);
}

} // namespace quill_ark
