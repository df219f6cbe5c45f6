/*
 * Sends host state to the page as named events, each with an object as payload. The timer's tick
 * drives it: both send methods compare a fresh reading with the last one sent, return early when
 * nothing relevant differs, and otherwise store the reading before emitting. Forcing skips that
 * comparison, for a page that needs the current state regardless.
 */
#include "HostEvents.h"

#include "foundation/Log.h"

#include <cmath>
#include <limits>

namespace quill_ark
{
namespace
{
bool approximatelyEqual (double a, double b)
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

bool runsInAHost (juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper != juce::AudioProcessor::wrapperType_Undefined
        && wrapper != juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

// openedAtMs is initialised through now(), which reads clock, so clock must stay declared before
// it.
HostEvents::HostEvents (PageView& v, AudioPluginAudioProcessor& p, std::function<juce::uint32()> c)
    : view (v), processor (p), clock (std::move (c)), hasHost (runsInAHost (p.wrapperType)), openedAtMs (now())
{
}

juce::uint32 HostEvents::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void HostEvents::sendTransport (bool force)
{
    const auto t = processor.transport.read();
    const bool sameTempo = approximatelyEqual (t.bpm, lastTransport.bpm);

    // The position is not compared, since it moves during playback, when every call sends anyway.
    // The first call after a stop still sends, because lastTransport has isPlaying set.
    if (! force && ! t.isPlaying && hasHost == lastHasHost && sameTempo
        && t.timeSigNumerator == lastTransport.timeSigNumerator
        && t.timeSigDenominator == lastTransport.timeSigDenominator && t.isPlaying == lastTransport.isPlaying
        && t.isRecording == lastTransport.isRecording)
        return;

    if (hasHost && ! sameTempo && log::isEnabled (log::Level::info))
        log::write (log::Level::info, "host", "tempo " + juce::String (t.bpm) + " bpm, " + juce::String (t.timeSigNumerator)
                                                  + "/" + juce::String (t.timeSigDenominator));

    lastHasHost = hasHost;
    lastTransport = t;

    // The juce::var made below takes a counted reference, which frees the object.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("hasHost", hasHost);
    payload->setProperty ("bpm", t.bpm);
    payload->setProperty ("timeSigNumerator", t.timeSigNumerator);
    payload->setProperty ("timeSigDenominator", t.timeSigDenominator);
    payload->setProperty ("ppqPosition", t.ppqPosition);
    payload->setProperty ("timeInSeconds", t.timeInSeconds);
    payload->setProperty ("isPlaying", t.isPlaying);
    payload->setProperty ("isRecording", t.isRecording);
    view.emit ("transport", juce::var (payload));
}

void HostEvents::sendHostTrack (bool force)
{
    const auto name = processor.getTrackName();

    // lastTrackName starts empty, so an unnamed track is sent only when forced.
    if (name != lastTrackName)
    {
        if (log::isEnabled (log::Level::info))
            log::write (log::Level::info, "editor", "host track name: " + (name.isEmpty() ? juce::String ("(none)") : name));
    }
    else if (! force)
    {
        return;
    }

    lastTrackName = name;
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("name", name);
    view.emit ("hostTrack", juce::var (payload));
}

void HostEvents::timerTick()
{
    // Unsigned subtraction survives the counter's wrap: opened at 4294967000 and now at 15000
    // gives 15296 ms, past the limit.
    if (! loaded && ! watchdogReported && now() - openedAtMs > watchdogMs)
    {
        watchdogReported = true;

        if (log::isEnabled (log::Level::error))
            log::write (log::Level::error, "editor", "page not loaded 15 s after the editor opened - the web view did not start");
    }

    sendTransport (false);
    sendHostTrack (false);
}

} // namespace quill_ark
