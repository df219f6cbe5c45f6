#pragma once

#include "AccountEvents.h"
#include "page/AudioCache.h"
#include "AudioWarmUp.h"
#include "CaptureEvents.h"
#include "ContextKeyEvents.h"
#include "DesktopFileDialogs.h"
#include "DiagnosticsEvents.h"
#include "ExportEvents.h"
#include "GenerationEvents.h"
#include "HostEvents.h"
#include "JuceXQueueWatch.h"
#include "LayoutEvents.h"
#include "LibraryEvents.h"
#include "MelodyPreviews.h"
#include "PluginProcessor.h"
#include "StemEvents.h"
#include "TokenEstimateEvents.h"
#include "UpdateEvents.h"
#include "WebPageView.h"
#include "DragOutEvents.h"
#include "DropEvents.h"
#include "FileOrTextDropTarget.h"
#include "workspace/MelodyEvents.h"
#include "workspace/PresetEvents.h"
#include "workspace/ReferenceEvents.h"

#include "workspace/AudioImport.h"
#include "workspace/ContextClips.h"
#include "workspace/WorkspaceAudioSource.h"
#include "workspace/WorkspaceClearing.h"

namespace quill_ark
{

/** The plug-in window: the page fills it. Created and destroyed by the host
    on the message thread, any number of times in one processor's life. */
class AudioPluginAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              public FileOrTextDropTarget,
                                              private juce::ChangeListener,
                                              private juce::Timer
{
public:
    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);

    /** For tests: the editor talks to the given page instead of its web view
        (which is built but never shown). */
    AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor, PageView& page);

    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** The page the editor hosts (message thread). */
    PageView& getPageView() noexcept { return browser; }

private:
    AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor, PageView* page);

    // Files and host regions dropped on the window outside the page's drop
    // zones go to the context.
    bool acceptsDroppedText (const juce::String& text) override;
    void dropHover (bool over) override;
    void dropFiles (const juce::StringArray& localPaths) override;
    void dropText (const juce::String& text) override;

    AudioPluginAudioProcessor& processorRef;

    /** The window's X events (drops, exposures) are handled even when a
        request on JUCE's connection read them off its socket. */
    juce::SharedResourcePointer<JuceXQueueWatch> xQueueWatch;

    /** The page's web view, filling the window. Its helper process starts
        when the window is first shown, so the editor can be built without a
        display. */
    WebPageView webView;

    /** Where page events come from and native events go: the web view, or a
        test's page. */
    PageView& browser;

    /** The page events of the account, the diagnostics card, stem
        addresses, the library and updates. */
    AccountEvents account { browser };
    DiagnosticsEvents diagnostics { browser };
    StemEvents stems { browser };
    LibraryEvents library { browser, libraryOptions() };
    LibraryEvents::Options libraryOptions();
    UpdateEvents updates { browser };
    HostEvents host { browser, processorRef };
    CaptureEvents captures { browser, processorRef, captureOptions() };

    /** The "Import audio", "Add audio references" and "Add a MIDI melody"
        dialogs, opened without waiting. */
    DesktopFileDialogs fileDialogs;

    /** The workspace's melody, audio references and starter presets. */
    MelodyEvents melody { browser, processorRef.workspace, [this] { return processorRef.transport.read().bpm; }, fileDialogs };
    ReferenceEvents references { browser, processorRef.workspace, audioFormats, fileDialogs };
    PresetEvents presets { browser, processorRef.workspace, presetTargets() };

    CaptureEvents::Options captureOptions();
    PresetEvents::Targets presetTargets();

    /** Drops on the window and on the page's drop zones. */
    DropEvents drops { browser, *this, processorRef.workspace, dropOptions() };
    DropEvents::Options dropOptions();

    /** The context key and its detection worker; a detection still running
        is cancelled first thing as the window closes. */
    ContextKeyEvents contextKeys { browser, processorRef.workspace };

    /** The window's layout and sizes, kept in "window.xml". */
    WindowSettings windowSettings;
    LayoutEvents layout { browser, *this, windowSettings };

    /** Ten times a second: finishes ended takes and sends what changed. */
    void timerCallback() override;

    /** The page's clip audio, encoded once; and the formats that read it. */
    AudioCache audioCache;
    juce::AudioFormatManager audioFormats;

    /** Fills the cache in the background as clips become ready or change. */
    AudioWarmUp warmUp { processorRef.workspace.clips, audioCache, warmUpAnnouncers() };
    AudioWarmUp::Announcers warmUpAnnouncers();

    /** The workspace's clips and context range, and what the page's audio
        routes read of the workspace. */
    ContextClips clips { browser, processorRef.workspace, audioCache, clipOptions() };
    ContextClips::Options clipOptions();

    /** The "Import audio" dialog: the files chosen become context clips. */
    AudioImport audioImport { browser, processorRef.workspace, fileDialogs, audioImportTargets() };
    AudioImport::Targets audioImportTargets();

    /** The page's prompt draft and output sets, and emptying the workspace. */
    WorkspaceClearing clearing { browser,        processorRef.workspace, processorRef.promptDraft,
                                 processorRef.outputSets, clips, audioCache, clearingOptions() };
    WorkspaceClearing::Options clearingOptions();

    WorkspaceAudioSource workspaceAudio { processorRef.workspace, [this] { return melody.melodyBpm(); } };
    /** The rendered melody the page plays, made on a worker. */
    MelodyPreviews melodyPreviews { workspaceAudio };

    /** Empties the workspace when nobody is signed in. */
    void clearWorkspaceUnlessSignedIn();

    /** The price of a run; files written for drag items, shown in the file
        manager or added to the context. */
    TokenEstimateEvents estimates { browser };
    ExportEvents exports { browser, processorRef.workspace, audioFormats, processorRef.exportFolder, exportOptions() };
    ExportEvents::Options exportOptions();

    /** Generation runs: the request and its context mix, the downloaded
        results, kept stems taken back, and the service's state. */
    GenerationEvents generation { browser, processorRef, generationOptions() };
    GenerationEvents::Options generationOptions();

    /** The drag grips over the page: results dragged out as files. */
    DragOutEvents dragOut { browser, *this, processorRef.workspace, exports.getExports(), dragOutOptions() };
    DragOutEvents::Options dragOutOptions();

    /** Once a second, looks whether the files of the clips, references and
        melody the page shows changed since they were read; their owners
        then read them again and tell the page. Declared after them, so
        its look stops first. */
    FileRecheck recheck { { &clips, &warmUp, &references, &melody } };

    /** Answers the page's requests (message thread). */
    std::optional<PageResource> provideResource (const juce::String& path);

    /** Set when the editor was first shown and the account's work began. */
    bool accountStarted = false;

    /** Starts the account's work the first time the editor is showing, as
        the page's helper starts (message thread). */
    void startAccountWhenShowing();

    /** Set once the page has loaded / asked for the state (never cleared). */
    bool pageLoaded = false;
    bool stateRequested = false;

    /** Brings a freshly loaded page up to date: every state the native side
        holds, sent again (message thread). */
    void pushStateAfterLoad();

    /** The page's "requestState": the same state, plus what only a page that
        asked for it gets (message thread). */
    void pushRequestedState();

    /** The sends both pushes share, after "layout", in order. */
    void pushSharedState();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};

} // namespace quill_ark
