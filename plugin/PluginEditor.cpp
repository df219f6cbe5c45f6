#include "PluginEditor.h"

#include "PageEvents.h"
#include "PageResources.h"
#include "ResourceRoutes.h"
#include "foundation/AudioFormats.h"
#include "foundation/Log.h"
#include "WebUiArchive.h"
#include "webview/PageAddress.h"

namespace quill_ark
{

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p)
    : juce::AudioProcessorEditor (&p), processorRef (p)
{
    browser.setInitialisationData ("pluginVersion", QUILLARK_CLIENT_VERSION);
    browser.setInitialisationData ("layout", layout.storedLayout());
    browser.setInitialisationData ("pluginEnv", "prod");
    browser.setInitialisationData ("platform", "linux");
    registerAudioFormats (audioFormats);
    browser.setResourceProvider ([this] (const juce::String& path) { return provideResource (path); });

    account.registerHandlers();
    diagnostics.registerHandlers();
    stems.registerHandlers();
    library.registerHandlers();
    updates.registerHandlers();
    captures.registerHandlers();
    layout.registerHandlers();
    browser.addListener ("requestState", [this] (const juce::var&) { pushState (true); });
    page_events::completeRegistry (browser);

    browser.onPageLoaded = [this]
    {
        if (log::isEnabled (log::info))
            log::write (log::info, "editor", "page loaded");

        host.pageLoaded();
        pushState (false);
    };

    account.getService().addChangeListener (this);
    updates.getService().addChangeListener (this);
    updates.getService().checkNow (false);

    addAndMakeVisible (browser);
    browser.goToURL (page_address::root);

    setResizable (true, true);
    layout.applyLayout (windowSettings.getValue ("layout"));
    layout.setReady();
    startTimerHz (10);

    if (log::isEnabled (log::info))
        log::write (log::info, "editor", "editor opened");
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    stopTimer();
    account.getService().removeChangeListener (this);
    updates.getService().removeChangeListener (this);

    if (log::isEnabled (log::info))
        log::write (log::info, "editor", "editor closed");
}

void AudioPluginAudioProcessorEditor::visibilityChanged()
{
    if (! isShowing())
        return;

    startAccountWhenShowing();

    if (log::isEnabled (log::debug))
        log::write (log::debug, "editor", "editor shown - refreshing the balance");

    account.getService().refreshTokens();
    updates.sendUpdateState();
}

void AudioPluginAudioProcessorEditor::parentHierarchyChanged()
{
    // Hosts show the editor by showing the window it sits in, which tells
    // the editor only that its hierarchy changed.
    startAccountWhenShowing();
}

void AudioPluginAudioProcessorEditor::startAccountWhenShowing()
{
    if (accountStarted || ! isShowing())
        return;

    accountStarted = true;
    account.start();
}

void AudioPluginAudioProcessorEditor::pushState (bool requestedByPage)
{
    // The senders whose state belongs to later work join this sequence,
    // in its order, as they arrive.
    layout.sendLayout();
    host.sendTransport (true);
    host.sendHostTrack (true);
    captures.sendCaptureState (true);
    captures.sendMelodyCaptureState (true);
    account.sendAuthState();
    diagnostics.sendDiagnostics();
    updates.sendUpdateState();
    juce::ignoreUnused (requestedByPage); // the preset offers answer only the page's request
}

void AudioPluginAudioProcessorEditor::timerCallback()
{
    host.timerTick();
    captures.timerTick();
}

void AudioPluginAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &account.getService())
        account.sendAuthState();
    else if (source == &updates.getService())
        updates.sendUpdateState();
}

void AudioPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101014));
}

void AudioPluginAudioProcessorEditor::resized()
{
    browser.setBounds (getLocalBounds());
    layout.windowResized();
}

std::optional<PageResource> AudioPluginAudioProcessorEditor::provideResource (const juce::String& path)
{
    // The workspace answers the audio routes once it reaches the editor;
    // until then they find nothing.
    return resource_routes::provide (path, page_resources::getWebUiArchive(), nullptr, audioCache, audioFormats);
}

} // namespace quill_ark
