#pragma once

#include "LogSink.h"

namespace quill_ark::log
{

/** Keeps the process's log lines in memory, opening no file, until start()
    is called: a host or a build step that only loads the plug-in to describe
    it gets no log in the user's home. Does nothing once the log has a file.
    Called by the processor's constructor; any thread. */
void holdUntilUsed();

/** Opens the process's log and writes the banner (product, framework,
    system, machine, locale, API address, level and log file) into it, then
    any lines held until now; once per process however many plug-in instances
    call it. When no log file can be opened the banner is skipped for good.
    Called when the plug-in is first used: its first prepareToPlay, or an
    editor's first show. Any thread but the audio thread, concurrent first
    calls included. */
void start();

/** Writes the host description at info, once per process; the chance is used
    up even when info is disabled. Called by the processor's constructor right
    after holdUntilUsed(). */
void describeHost (const juce::String& text);

/** The host description: the wrapper's name ("VST3", "LV2", "Standalone"...,
    as juce::AudioProcessor::getWrapperTypeDescription gives it), followed for
    a plug-in inside a host by " in " + the host's description (from
    juce::PluginHostType, "Unknown" when unrecognised) + " (" + the host
    application's path + ")". */
juce::String hostDescription (const juce::String& wrapperName, const juce::String& hostName, const juce::String& hostPath);

/** Opens a file in the sink when needed and writes the banner into it, then
    the lines the sink held, under the sink's lock so no other line
    interleaves. Returns whether it was written. */
bool writeBanner (Sink& sink, const juce::StringArray& environment);

} // namespace quill_ark::log
