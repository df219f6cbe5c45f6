#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/WebPageView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quill_ark::bench
{

/** Why an editor cannot be opened here, or "" when it can: it needs an X
    display. Points the plug-in at the web view helper built beside the
    bench. `measurements` names the figures for the hint. Message thread. */
juce::String editorBenchProblem (const juce::String& measurements);

/** The processor's editor in a window of its own, shown as a host shows it
    from the moment of construction, and closed as a host closes it when the
    object goes. Message thread. */
class EditorWindow
{
public:
    explicit EditorWindow (AudioPluginAudioProcessor& processor);
    ~EditorWindow();

    juce::AudioProcessorEditor& get() const { return *editor; }

    /** The editor's web view; nullptr when it shows none. */
    WebPageView* view() const { return pageView; }

private:
    AudioPluginAudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    WebPageView* pageView = nullptr;

    JUCE_DECLARE_NON_COPYABLE (EditorWindow)
};

} // namespace quill_ark::bench
