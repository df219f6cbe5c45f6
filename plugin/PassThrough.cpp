/*
 * Carries input audio to the output buffer, which may share the input's memory.
 */
#include "PassThrough.h"

namespace quill_ark::pass_through
{

void apply (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto numSamples = juce::jmin (input.getNumSamples(), output.getNumSamples());
    const auto inputChannels = input.getNumChannels();
    const auto outputChannels = output.getNumChannels();

    const bool inPlace = outputChannels > 0 && inputChannels > 0
                      && input.getReadPointer (0) == output.getReadPointer (0);

    if (inPlace)
    {
        // With mono in and stereo out, channel 0 is left alone and channel 1 is cleared.
        for (int channel = inputChannels; channel < outputChannels; ++channel)
            output.clear (channel, 0, numSamples);

        return;
    }

    // Clears the whole buffer first, so samples beyond a shorter input are silent as well.
    output.clear();

    for (int channel = 0; channel < juce::jmin (inputChannels, outputChannels); ++channel)
        output.copyFrom (channel, 0, input, channel, 0, numSamples);
}

} // namespace quill_ark::pass_through
