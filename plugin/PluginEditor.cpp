#include "PluginEditor.h"

namespace quill_ark
{

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p)
    : juce::AudioProcessorEditor (&p), processorRef (p)
{
    setResizable (true, true);
    setSize (1100, 720);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor() = default;

void AudioPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101014));
}

void AudioPluginAudioProcessorEditor::resized()
{
}

} // namespace quill_ark
