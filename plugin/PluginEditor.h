#pragma once

#include "AccountEvents.h"
#include "AudioCache.h"
#include "CaptureEvents.h"
#include "DiagnosticsEvents.h"
#include "HostEvents.h"
#include "LayoutEvents.h"
#include "LibraryEvents.h"
#include "PluginProcessor.h"
#include "StemEvents.h"
#include "UpdateEvents.h"
#include "WebPageView.h"

namespace quill_ark
{

/** The plug-in window: the page fills it. Created and destroyed by the host
    on the message thread, any number of times in one processor's life. */
class AudioPluginAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              private juce::ChangeListener,
                                              private juce::Timer
{
public:
    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** The page the editor hosts (message thread). */
    PageView& getPageView() noexcept { return browser; }

private:
    AudioPluginAudioProcessor& processorRef;

    /** The page, filling the window. Its helper process starts when the
        window is first shown, so the editor can be built without a display. */
    WebPageView browser;

    /** The page events of the account, the diagnostics card, stem
        addresses, the library and updates. */
    AccountEvents account { browser };
    DiagnosticsEvents diagnostics { browser };
    StemEvents stems { browser };
    LibraryEvents library { browser };
    UpdateEvents updates { browser };
    HostEvents host { browser, processorRef };
    CaptureEvents captures { browser, processorRef };

    /** The window's layout and sizes, kept in "window.xml". */
    WindowSettings windowSettings;
    LayoutEvents layout { browser, *this, windowSettings };

    /** Ten times a second: finishes ended takes and sends what changed. */
    void timerCallback() override;

    /** The page's clip audio, encoded once; and the formats that read it. */
    AudioCache audioCache;
    juce::AudioFormatManager audioFormats;

    /** Answers the page's requests (message thread). */
    std::optional<PageResource> provideResource (const juce::String& path);

    /** Set when the editor was first shown and the account's work began. */
    bool accountStarted = false;

    /** Starts the account's work the first time the editor is showing, as
        the page's helper starts (message thread). */
    void startAccountWhenShowing();

    /** Brings a freshly loaded page up to date: every state the native side
        holds, sent again, after a load or when the page asks with
        "requestState" (message thread). */
    void pushState (bool requestedByPage);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};

} // namespace quill_ark
