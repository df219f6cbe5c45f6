/*
 * Builds the plug-in's window around a web page and connects the parts that serve it. Page events
 * reach the parts through the handlers registered in the constructor; the parts reach each other
 * through the callbacks that the option-building methods below fill in, so none of them needs to
 * know the editor. Changes come back in three ways: a timer polls, services broadcast, and the
 * page asks for its state. Handlers and resource providers must be in place before the page is
 * loaded. Work that concerns the account waits until the window is really on screen.
 */
#include "PluginEditor.h"

#include "PageEvents.h"
#include "services/ExportLog.h"
#include "PageResources.h"
#include "ResourceRoutes.h"
#include "foundation/AudioFormats.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/LogStart.h"
#include "services/GenerationService.h"
#include "WebUiArchive.h"
#include "page/PageAddress.h"

namespace quill_ark
{

// A null page makes the constructor below use the editor's own web view.
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p)
    : AudioPluginAudioProcessorEditor (p, nullptr)
{
}

// The editor keeps only a reference to the given page, so the page has to outlive it.
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p, PageView& page)
    : AudioPluginAudioProcessorEditor (p, &page)
{
}

// Both constructors above end here. A supplied page takes over the events, the initial data and
// the resource provider, but webView is still the component that is shown, sized and navigated.
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p, PageView* page)
    : juce::AudioProcessorEditor (&p), processorRef (p), browser (page != nullptr ? *page : webView)
{
    // Created only when absent: the object belongs to the processor, so a reopened window finds
    // what an earlier one left in it.
    if (! processorRef.keptDownloads.has_value())
        processorRef.keptDownloads.emplace();

    // The page's options: what it finds when it starts, its 60 events in
    // their order, and the files and audio it fetches.
    browser.setInitialisationData ("pluginVersion", QUILLARK_CLIENT_VERSION);
    browser.setInitialisationData ("layout", layout.storedLayout());
    browser.setInitialisationData ("pluginEnv", "prod");
    browser.setInitialisationData ("platform", "linux");

    // All these registrations, and requestState below, must precede completeRegistry, which gives
    // any listed event still without a handler one that only logs.
    account.registerHandlers();
    diagnostics.registerHandlers();
    stems.registerHandlers();
    library.registerHandlers();
    updates.registerHandlers();
    captures.registerHandlers();
    references.registerHandlers();
    melody.registerHandlers();
    melodyPreviews.registerHandlers (browser);
    presets.registerHandlers();
    drops.registerHandlers();
    contextKeys.registerHandlers();
    clips.registerHandlers();
    audioImport.registerHandlers();
    clearing.registerHandlers();
    layout.registerHandlers();
    estimates.registerHandlers();
    exports.registerHandlers();
    generation.registerHandlers();
    dragOut.registerHandlers();
    browser.addListener ("requestState", [this] (const juce::var&) { pushRequestedState(); });
    page_events::completeRegistry (browser);
    browser.setResourceProvider ([this] (const juce::String& path) { return provideResource (path); });
    // The rendered melody is made on a worker; a test's page gets it from
    // the resource provider.
    webView.lateResourceProvider = [this] (const juce::String& path, WebPageView::ResourceAnswer answer)
    {
        return melodyPreviews.answer (path, std::move (answer));
    };

    // Has to be done before the page loads, because provideResource passes these formats on when
    // audio is requested.
    registerAudioFormats (audioFormats);

    // Nothing of a signed-out user stays. The page is not showing yet, so
    // what this sends goes nowhere.
    clearWorkspaceUnlessSignedIn();

    // A reopened window encodes the workspace's audio again, in the background.
    for (const auto& clip : processorRef.workspace.clips)
        if (clip.ready)
            warmUp.warmAudio (clip);

    // The account's own state is read when the window is first shown (see
    // startAccountWhenShowing), so a host that builds editors unseen reads
    // no keychain.
    account.getService().addChangeListener (this);
    // changeListenerCallback tells these broadcasters apart by address. A service added here also
    // needs a branch there and a matching removal in the destructor.
    updates.getService().addChangeListener (this);
    processorRef.generationService.addChangeListener (this);
    processorRef.stemDownloader.addChangeListener (this);

    // Set before goToURL below, so the load cannot finish without being noticed.
    browser.onPageLoaded = [this]
    {
        if (log::isEnabled (log::info))
            log::write (log::info, "editor", "page loaded");

        pageLoaded = true;
        host.pageLoaded();
        pushStateAfterLoad();
    };

    addAndMakeVisible (webView);
    webView.goToURL (page_address::root);

    setResizable (true, true);
    layout.applyLayout (windowSettings.getValue ("layout"));
    layout.setReady();

    captures.removeOldCaptureFolders();
    processorRef.exportFolder.removeStaleOnce();

    if (log::isEnabled (log::info))
        log::write (log::info, "editor", "editor opened");

    // Ten ticks a second, so whatever timerCallback polls is noticed within about 100 ms.
    startTimerHz (10);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    contextKeys.close();
    // Broadcasters keep plain pointers to their listeners. The generation service and the stem
    // downloader belong to the processor and live on after the window closes, so staying
    // registered would leave them calling a destroyed editor.
    account.getService().removeChangeListener (this);
    updates.getService().removeChangeListener (this);
    processorRef.generationService.removeChangeListener (this);
    processorRef.stemDownloader.removeChangeListener (this);

    if (log::isEnabled (log::info))
        log::write (log::info, "editor", "editor closed");
}

// The callbacks JUCE and the host make are guarded: no exception leaves them.

void AudioPluginAudioProcessorEditor::visibilityChanged()
{
    // JUCE also calls this when the editor is hidden, and a visible editor may sit in a window
    // that is not; isShowing covers both cases.
    if (! isShowing())
        return;

    guarded::run ("editor", "showing the editor", [this]
    {
        startAccountWhenShowing();

        if (log::isEnabled (log::debug))
            log::write (log::debug, "editor", "editor shown - refreshing the balance");

        // Unlike the start above, which happens once, the balance is refreshed each time the
        // editor is shown.
        account.getService().refreshTokens();
        updates.sendUpdateState();
    });
}

void AudioPluginAudioProcessorEditor::parentHierarchyChanged()
{
    // Hosts show the editor by showing the window it sits in, which tells
    // the editor only that its hierarchy changed.
    guarded::run ("editor", "showing the editor's window", [this] { startAccountWhenShowing(); });
}

// Reached from both visibilityChanged and parentHierarchyChanged, since hosts differ in which one
// they trigger. Whichever first finds the editor on screen does the work, and the flag turns later
// calls into no-ops for this editor's lifetime.
void AudioPluginAudioProcessorEditor::startAccountWhenShowing()
{
    if (accountStarted || ! isShowing())
        return;

    // Set before the calls, so a nested visibility change, or a call that throws, does not lead to
    // a second start.
    accountStarted = true;
    log::start();
    account.start();
    // Like the account, the preset catalogue and the update check are asked
    // for only by a window that is shown: hosts build editors they never
    // show, and a project's build loads the plug-in to describe it.
    presets.start();
    // The anonymous check; it fetches only when a manifest address is set.
    updates.getService().checkNow (false);
}

// The senders whose state belongs to later work join these sequences, in
// their order, as they arrive.
void AudioPluginAudioProcessorEditor::pushStateAfterLoad()
{
    layout.sendLayout();
    pushSharedState();
}

// Answers the page's requestState. It sends more than the push after loading does: downloaded
// stems are dealt with and the presets are sent as well.
void AudioPluginAudioProcessorEditor::pushRequestedState()
{
    layout.sendLayout();
    // Comes before pushSharedState, so stems that have already arrived are handled by the time the
    // generated clips are sent.
    generation.handleDownloadedStems();
    pushSharedState();
    presets.sendPresetOptions();
    presets.sendPresetList();
    presets.sendPresetLoad();
    // Never reset in this class's code here: account changes pass the same flag on, so a sign-in
    // before the page's first request offers the startup preset with false, and a later one with
    // true.
    stateRequested = true;
    presets.offerStartupPreset (stateRequested);
}

// The part of the state common to page loading and requestState. Events emitted while the page was
// not visible were dropped, so these senders run again here instead of relying on what was sent
// earlier.
void AudioPluginAudioProcessorEditor::pushSharedState()
{
    host.sendTransport (true);
    host.sendHostTrack (true);
    captures.sendCaptureState (true);
    captures.sendMelodyCaptureState (true);
    clips.sendContextRange();
    clips.sendClips();
    contextKeys.sendContextKey();
    references.sendReferences();
    melody.sendMelody();
    clearing.sendPromptDraft();
    clearing.sendOutputSets();
    generation.sendGeneratedClips();
    account.sendAuthState();
    generation.sendGenerationState();
    diagnostics.sendDiagnostics();
    updates.sendUpdateState();
}

CaptureEvents::Options AudioPluginAudioProcessorEditor::captureOptions()
{
    CaptureEvents::Options options;
    options.onAudioTake = [this] (const juce::File& take, double timelineSeconds)
    {
        // The range 0 to -1 stands for the whole file. Adding a clip and sending the list are
        // separate steps, so the page hears of the take only through the next call.
        clips.addClip (take, 0, -1, "Captured", timelineSeconds, ContextClips::Inspection::Background);
        clips.sendClips();
    };
    // setMelody takes a list of paths, so the single recording is wrapped in one.
    options.onMelodyTake = [this] (const juce::File& take) { melody.setMelody (juce::StringArray (take.getFullPathName())); };
    return options;
}

PresetEvents::Targets AudioPluginAudioProcessorEditor::presetTargets()
{
    PresetEvents::Targets targets;
    targets.setContextKey = [this] (const juce::var& payload) { contextKeys.setContextKey (payload); };
    targets.setMelody = [this] (const juce::StringArray& paths) { melody.setMelody (paths); };
    targets.addDroppedReferences = [this] (const juce::StringArray& paths, const juce::String& reason)
    {
        references.addDroppedReferences (paths, reason);
    };
    // Evaluated at each call, so the answer follows the account rather than the moment of wiring.
    targets.isSignedIn = [this] { return account.getService().getState().status == AuthState::signedIn; };
    targets.addDroppedFiles = [this] (const juce::StringArray& paths) { drops.addDroppedFiles (paths); };
    return targets;
}

ExportEvents::Options AudioPluginAudioProcessorEditor::exportOptions()
{
    ExportEvents::Options options;

    // A kept stem joins the context as a whole file, inspected in the background.
    options.addToContext = [this] (const juce::File& file, double startSeconds)
    {
        clips.addClip (file, 0, -1, "Generated result", startSeconds, ContextClips::Inspection::Background);
        clips.sendClips();
    };

    return options;
}

AudioImport::Targets AudioPluginAudioProcessorEditor::audioImportTargets()
{
    AudioImport::Targets targets;
    // Only adds the clip. The list is sent through the separate sendClips callback, so a batch of
    // files can be announced once.
    targets.addClip = [this] (const juce::File& file, double startSeconds)
    {
        clips.addClip (file, 0, -1, "Imported", startSeconds, ContextClips::Inspection::Background);
    };
    // Soon rather than now: a thousand files' list goes out on a turn of its
    // own, not on the one that added them.
    targets.sendClips = [this] { clips.sendClipsSoon(); };
    return targets;
}

void AudioPluginAudioProcessorEditor::timerCallback()
{
    // One guard spans all the steps: an exception in one skips those after it, and the next tick
    // starts again from the top.
    guarded::run ("editor", "the editor's timer", [this]
    {
        host.timerTick();
        updates.checkRejection();
        captures.timerTick();
        clips.retryInspections();
        recheck.recheck();
        // Comes after retryInspections, so the value passed on already reflects the inspections
        // retried in this tick.
        contextKeys.timerTick (clips.getInspecting());
    });
}

void AudioPluginAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    guarded::run ("editor", "a service's change", [this, source]
    {
        // The callback names only its source, and JUCE may merge several changes into one call, so
        // each branch works from the service's current state, not from a description of what
        // changed.
        if (source == &processorRef.generationService)
            generation.generationServiceChanged();
        else if (source == &processorRef.stemDownloader)
            generation.handleDownloadedStems();
        else if (source == &account.getService())
        {
            // The order matters: after a sign-out the workspace is emptied before the page is told
            // of the new account state, and the startup preset is offered only after both.
            clearWorkspaceUnlessSignedIn();
            account.sendAuthState();
            presets.offerStartupPreset (stateRequested);
        }
        else if (source == &updates.getService())
            updates.sendUpdateState();
    });
}

DropEvents::Options AudioPluginAudioProcessorEditor::dropOptions()
{
    DropEvents::Options options;
    // As with imports, adding does not send; the drop code calls sendClips when the page should
    // see the result.
    options.addClip = [this] (const juce::File& file, juce::int64 start, juce::int64 end, const juce::String& source,
                              double startSeconds)
    {
        clips.addClip (file, start, end, source, startSeconds, ContextClips::Inspection::Background);
    };
    options.sendClips = [this] { clips.sendClips(); };
    options.materialiseRange = [this] (const juce::File& file, juce::int64 start, juce::int64 end)
    {
        return exports.getExports().materialiseRange (file, start, end, {});
    };
    options.addDroppedReferences = [this] (const juce::StringArray& paths, const juce::String& reason)
    {
        references.addDroppedReferences (paths, reason);
    };
    options.setMelody = [this] (const juce::StringArray& paths) { melody.setMelody (paths); };
    // Read from the transport at each call, so a tempo change in the host is picked up by the next
    // drop.
    options.hostTempo = [this] { return processorRef.transport.read().bpm; };
    // Newly built drop zones could end up covering the drag hotspots, so the hotspots are raised
    // again after each rebuild.
    options.zonesRebuilt = [this] { dragOut.bringHotspotsToFront(); };
    return options;
}

DragOutEvents::Options AudioPluginAudioProcessorEditor::dragOutOptions()
{
    DragOutEvents::Options options;
    options.logExports = [this] (const juce::Array<juce::var>& items)
    {
        // The token is fetched when the export is logged, not when this callback is set up, so it
        // belongs to whoever is signed in by then.
        export_log::logExports (exports.getWorker(), items, account.getService().getAccessToken());
    };
    return options;
}

bool AudioPluginAudioProcessorEditor::acceptsDroppedText (const juce::String& text)
{
    // Decides which text drags are taken at all; accepted text later reaches dropText, which hands
    // it on as host regions.
    return host_regions::looksLikeHostRegions (text);
}

void AudioPluginAudioProcessorEditor::dropHover (bool over)
{
    // The hover arrives without a position, so it is shown on the context zone; an empty name ends
    // it.
    drops.setDragOver (over ? juce::String ("context") : juce::String());
}

void AudioPluginAudioProcessorEditor::dropFiles (const juce::StringArray& localPaths)
{
    drops.addDroppedFiles (localPaths);
}

void AudioPluginAudioProcessorEditor::dropText (const juce::String& text)
{
    drops.addHostRegions (text);
}

void AudioPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The web view fills the editor, so this opaque dark colour shows only until the page has
    // drawn itself.
    g.fillAll (juce::Colour (0xff101014));
}

void AudioPluginAudioProcessorEditor::resized()
{
    guarded::run ("editor", "resizing the editor", [this]
    {
        // The web view gets its new size before the layout is told about the resize.
        webView.setBounds (getLocalBounds());
        layout.windowResized();
    });
}

std::optional<PageResource> AudioPluginAudioProcessorEditor::provideResource (const juce::String& path)
{
    return resource_routes::provide (path, page_resources::getWebUiArchive(), &workspaceAudio, audioCache, audioFormats);
}

AudioWarmUp::Announcers AudioPluginAudioProcessorEditor::warmUpAnnouncers()
{
    // The warm-up reports to the clips and the generation events, while clipOptions lets the clips
    // call the warm-up. Neither side can be complete before the other, so both hold callbacks that
    // look the parts up when called. Nothing may call them while the editor's members are still
    // being constructed.
    AudioWarmUp::Announcers announcers;
    announcers.clips = [this] { clips.sendClipsSoon(); };
    announcers.contextMixdown = [this] (const WorkspaceState::DroppedClip& clip) { generation.sendContextMixdown (clip); };
    announcers.generatedClip = [this] (const WorkspaceState::DroppedClip& clip) { generation.sendGeneratedClip (clip); };
    return announcers;
}

ContextClips::Options AudioPluginAudioProcessorEditor::clipOptions()
{
    ContextClips::Options options;
    options.warmAudio = [this] (const WorkspaceState::DroppedClip& clip) { warmUp.warmAudio (clip); };
    options.audioUrlFor = [this] (const WorkspaceState::DroppedClip& clip) { return warmUp.audioUrlFor (clip); };
    options.sendGeneratedClip = [this] (const WorkspaceState::DroppedClip& clip) { generation.sendGeneratedClip (clip); };
    options.sendContextMixdown = [this] (const WorkspaceState::DroppedClip& clip) { generation.sendContextMixdown (clip); };
    options.warmUpGeneration = [this]
    {
        const auto token = account.getService().getAccessToken();

        // An empty token means nobody is signed in, and then no warm-up request is made.
        if (token.isNotEmpty())
            GenerationService::warmUp (token);
    };
    return options;
}

// Gives the clearing its access to the other parts: it can stop a preset fetch, a key detection or
// a capture whose late result would otherwise land in the emptied workspace, and send the emptied
// state to the page. The order in which these run is decided by WorkspaceClearing, not by the
// order of assignment here.
WorkspaceClearing::Options AudioPluginAudioProcessorEditor::clearingOptions()
{
    WorkspaceClearing::Options options;
    options.cancelPresetFetch = [this] { presets.stopLoad(); };
    options.cancelKeyDetection = [this] { contextKeys.cancelDetection(); };
    options.sendContextKey = [this] { contextKeys.sendContextKey(); };
    options.cancelCapture = [this] { captures.cancelCapture(); };
    options.sendReferences = [this] { references.sendReferences(); };
    options.sendMelody = [this] { melody.sendMelody(); };
    options.sendCaptureState = [this] { captures.sendCaptureState (true); };
    options.resetServices = [this]
    {
        // Both services belong to the processor, so closing the window would not reset them;
        // clearing has to do so explicitly.
        processorRef.generationService.reset();
        processorRef.stemDownloader.reset();
    };
    options.sendGenerationState = [this] { generation.sendGenerationState(); };
    return options;
}

LibraryEvents::Options AudioPluginAudioProcessorEditor::libraryOptions()
{
    LibraryEvents::Options options;
    options.adopter = &generation; // only used once answers arrive, long after construction
    return options;
}

GenerationEvents::Options AudioPluginAudioProcessorEditor::generationOptions()
{
    GenerationEvents::Options options;
    options.addClipNow = [this] (const juce::File& file, const juce::String& source, double startSeconds)
    {
        // The other addClip calls in the editor ask for Background inspection; this one asks for
        // Now, so the two are not interchangeable.
        clips.addClip (file, 0, -1, source, startSeconds, ContextClips::Inspection::Now);
    };
    options.audioUrlFor = [this] (const WorkspaceState::DroppedClip& clip) { return warmUp.audioUrlFor (clip); };
    // The clip is passed by non-const reference, so materialiseForDrag works on the caller's own
    // clip, not on a copy.
    options.materials.forDrag = [this] (WorkspaceState::DroppedClip& clip, const juce::String& name)
    {
        return exports.getExports().materialiseForDrag (clip, name);
    };
    options.materials.exportFolder = [this] { return exports.getExports().getDragExportDirectory(); };
    options.materials.melodyBpm = [this] { return melody.melodyBpm(); };
    options.forgetGoneMelody = [this] { melody.forgetIfGone(); };
    return options;
}

void AudioPluginAudioProcessorEditor::clearWorkspaceUnlessSignedIn()
{
    // Every status other than signedIn clears, including any in-between state of a sign-in. It
    // runs on each change the account reports, so clearing an already empty workspace has to stay
    // harmless.
    if (account.getService().getState().status != AuthState::signedIn)
        clearing.clearWorkspace();
}

} // namespace quill_ark
