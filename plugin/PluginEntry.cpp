#include "PluginProcessor.h"

// The wrappers (VST3, LV2, Standalone) create each instance through this hook.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quill_ark::AudioPluginAudioProcessor();
}
