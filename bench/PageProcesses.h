#pragma once

#include "plugin/WebPageView.h"

#include <functional>
#include <memory>
#include <set>

namespace quill_ark::bench
{

/** A process's resident set size in bytes, 0 when it is gone. */
juce::int64 residentBytesOf (int pid);

/** The process and all its descendants. */
std::set<int> processTree (int root);

/** The processor time (user and system) these processes have used so far, in
    seconds; a process that is gone counts nothing. */
double cpuSecondsOf (const std::set<int>& pids);

/** The share of one core the processes take over the next `ms`
    milliseconds, in percent, while the message loop runs. Message thread. */
double corePercentOver (const std::set<int>& pids, int ms);

/** An editor's memory: its page's processes (the web view helper and the
    WebKit processes it starts) and this process's growth. */
struct Footprint
{
    juce::int64 page = 0, own = 0;
    juce::int64 total() const { return page + own; }
};

Footprint footprintOf (const WebPageView& view, juce::int64 ownBefore);

/** "<total> MiB (page processes <page>, plug-in process +<own>)". */
juce::String describe (const Footprint& footprint);

/** Waits until the figure stops moving (a second within 2 MiB, for 20 s at
    the most), running the message loop meanwhile, and returns it. */
Footprint settled (const std::function<Footprint()>& read);

/** A web view of an empty document in a window of the editor's size, once
    the document has loaded; `problem` is told when it did not. What WebKit
    itself takes, to measure a page against. Message thread. */
std::unique_ptr<WebPageView> openEmptyPage (juce::String& problem);

} // namespace quill_ark::bench
