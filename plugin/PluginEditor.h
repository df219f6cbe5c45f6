#pragma once

#include "PluginProcessor.h"
#include "WebPageView.h"

namespace quill_ark
{

/** The plug-in window: the page fills it. Created and destroyed by the host
    on the message thread, any number of times in one processor's life. */
class AudioPluginAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    AudioPluginAudioProcessor& processorRef;

    /** The page, filling the window. Its helper process starts when the
        window is first shown, so the editor can be built without a display. */
    WebPageView browser;

    /** Answers the page's requests (message thread). */
    std::optional<PageResource> provideResource (const juce::String& path);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};

} // namespace quill_ark
