#pragma once

// What the checks of our own plug-in host share: the tally of checks, waiting
// on the message loop, and what the plug-in's process leaves to look at (its
// page helpers, its log).

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace host_support
{

struct Checks
{
    int passed = 0;
    int failed = 0;

    /** Prints one "ok"/"FAIL" line and counts it; returns the condition. */
    bool expect (bool condition, const juce::String& what);
};

/** Pumps the message loop until the condition holds or the time is up. */
bool pumpUntil (std::function<bool()> condition, int seconds);

/** Process ids of the page helpers this process started that still run. */
std::vector<int> helperProcesses();

/** How many times the plug-in logged that its page loaded, in every log file
    of this run (the tests give the host a HOME of its own). */
int pagesLoaded();

/** A bare X server has no window manager, so some atoms JUCE asks about do
    not exist; hosts keep an X error handler that lets such questions fail
    quietly, and so does this one. Call before the first window. */
void tolerateXErrors();

} // namespace host_support
