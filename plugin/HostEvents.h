#pragma once

#include "page/PageView.h"
#include "PluginProcessor.h"

namespace quill_ark
{

/** What the page learns of the host: the transport ("transport") and the
    track's name ("hostTrack"), kept up to date by the editor's timer, and
    the page watchdog that logs once when the page never loads.

    The transport is read from the snapshot's atomics only, the track name
    under the processor's lock. Every member runs on the message thread. */
class HostEvents
{
public:
    HostEvents (PageView& view, AudioPluginAudioProcessor& processor,
                std::function<juce::uint32()> clock = {});

    /** Sends "transport": always while playing or when forced, otherwise
        only when the host, tempo, signature or play/record flags changed. */
    void sendTransport (bool force);

    /** Sends "hostTrack" when the name changed or when forced. */
    void sendHostTrack (bool force);

    /** The timer's host duties: the watchdog, then both sends unforced. */
    void timerTick();

    /** The page has finished loading: the watchdog stays quiet. */
    void pageLoaded() noexcept { loaded = true; }

    static constexpr juce::uint32 watchdogMs = 15000;

private:
    juce::uint32 now() const;

    PageView& view;
    AudioPluginAudioProcessor& processor;
    std::function<juce::uint32()> clock;
    const bool hasHost;
    juce::uint32 openedAtMs;
    bool loaded = false;
    bool watchdogReported = false;

    bool lastHasHost = false;
    TransportSnapshot::Values lastTransport;
    juce::String lastTrackName;

    JUCE_DECLARE_NON_COPYABLE (HostEvents)
};

} // namespace quill_ark
