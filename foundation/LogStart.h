#pragma once

#include "LogSink.h"

namespace quill_ark::log
{

/** Writes the banner (product, framework, system, machine, locale, API
    address, level and log file) into the process's log, once per process
    however many plug-in instances call it. When no log file can be opened the
    banner is skipped for good. Called by the processor's constructor; any
    thread, concurrent first calls included. */
void start();

/** Writes the host description at info, once per process; the chance is used
    up even when info is disabled. Called by the processor's constructor right
    after start(). */
void describeHost (const juce::String& text);

/** The host description: the wrapper's name ("VST3", "LV2", "Standalone"...,
    as juce::AudioProcessor::getWrapperTypeDescription gives it), followed for
    a plug-in inside a host by " in " + the host's description (from
    juce::PluginHostType, "Unknown" when unrecognised) + " (" + the host
    application's path + ")". */
juce::String hostDescription (const juce::String& wrapperName, const juce::String& hostName, const juce::String& hostPath);

/** Opens a file in the sink when needed and writes the banner into it, under
    the sink's lock so no other line interleaves. Returns whether it was
    written. */
bool writeBanner (Sink& sink, const juce::StringArray& environment);

} // namespace quill_ark::log
