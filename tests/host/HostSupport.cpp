/*
 * Counts check results, waits while JUCE's message loop keeps running, and observes the plug-in
 * from outside: its helpers through /proc, its page loads through its log files. Those two
 * observations are snapshots of the moment. To wait for a window to open or a helper to end, they
 * are polled through pumpUntil.
 */
#include "HostSupport.h"

#include <X11/Xlib.h>

#include <iostream>
#include <unistd.h>

namespace host_support
{

bool Checks::expect (bool condition, const juce::String& what)
{
    std::cout << (condition ? "ok   " : "FAIL ") << what << std::endl;
    ++(condition ? passed : failed);
    return condition;
}

bool pumpUntil (std::function<bool()> condition, int seconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) seconds * 1000;

    // The condition is tested before the first wait, so one that already holds returns without
    // dispatching anything.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    return true;
}

std::vector<int> helperProcesses()
{
    std::vector<int> pids;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto status = entry.getFile().getChildFile ("status").loadFileAsString();
        const auto parent = status.fromFirstOccurrenceOf ("PPid:", false, false).trim().getLargeIntValue();

        // The kernel cuts this name to 15 characters, hence the prefix. A process that ended
        // during the scan reads as empty text, gives parent 0 and is skipped.
        if (parent == (juce::int64) getpid() && status.fromFirstOccurrenceOf ("Name:", false, false).trim().startsWith ("quillark-webv"))
            pids.push_back (entry.getFile().getFileName().getIntValue());
    }

    return pids;
}

int pagesLoaded()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state/Quillark/logs");
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.log"))
    {
        juce::StringArray lines;
        lines.addLines (entry.getFile().loadFileAsString());

        for (const auto& line : lines)
            if (line.endsWith ("] page loaded"))
                ++count;
    }

    return count;
}

void tolerateXErrors()
{
    // Makes JUCE set up its display first, so that a handler installed during that setup cannot
    // replace this one.
    juce::Desktop::getInstance().getDisplays();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

} // namespace host_support
