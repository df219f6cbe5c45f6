#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quill_ark::pass_through
{

/** Puts the context input on the output unchanged: each channel both have
    carries the input bit for bit, any further output channel is silent.
    When the host hands the same memory for both (in place), the shared
    channels already hold the input and only the rest is silenced. Audio
    thread: no allocation, no lock. */
void apply (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

} // namespace quill_ark::pass_through
