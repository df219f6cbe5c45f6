#include "plugin/PassThrough.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quill_ark
{
namespace
{
/** A buffer whose every sample says where it is: channel c, sample i holds
    `base` + c + i / 1000. */
juce::AudioBuffer<float> marked (int channels, float base, int samples = 64)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, base + (float) c + (float) i / 1000.0f);

    return buffer;
}

bool sameChannel (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
{
    return std::memcmp (a.getReadPointer (channelA), b.getReadPointer (channelB), sizeof (float) * (size_t) a.getNumSamples()) == 0;
}

// A host that gives the input and the output memory of their own (not in
// place): whatever the output held before is replaced.
TEST (PassThrough, AnInputInMemoryOfItsOwnIsCopiedAndTheRestSilenced)
{
    struct Case { int inputs, outputs; };
    const Case cases[] = { { 2, 2 }, { 1, 2 }, { 2, 1 }, { 1, 1 } };

    for (const auto& c : cases)
    {
        const auto input = marked (c.inputs, 0.25f);
        auto output = marked (c.outputs, -0.5f); // what the host left there

        pass_through::apply (input, output);

        for (int channel = 0; channel < c.outputs; ++channel)
        {
            if (channel < c.inputs)
                EXPECT_TRUE (sameChannel (output, channel, input, channel)) << c.inputs << " to " << c.outputs << ", channel " << channel;
            else
                EXPECT_EQ (output.getMagnitude (channel, 0, output.getNumSamples()), 0.0f) << c.inputs << " to " << c.outputs;
        }
    }
}

TEST (PassThrough, InPlaceTheSharedChannelsStayAndTheRestIsSilenced)
{
    auto buffer = marked (2, 0.25f);
    const auto before = marked (2, 0.25f);
    const juce::AudioBuffer<float> input (buffer.getArrayOfWritePointers(), 1, buffer.getNumSamples());

    pass_through::apply (input, buffer);

    EXPECT_TRUE (sameChannel (buffer, 0, before, 0));
    EXPECT_EQ (buffer.getMagnitude (1, 0, buffer.getNumSamples()), 0.0f);
}

} // namespace
} // namespace quill_ark
