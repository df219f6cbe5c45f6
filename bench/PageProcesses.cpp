// What the processes of a page take: memory as resident set size and
// processor time, read from /proc. Proportional set size would count
// libraries shared with any other WebKit process on the machine (an editor
// closing, another program) by halves, and so change with what else runs;
// resident size counts a library once in each process of the page, the same
// way for a baseline.

#include "PageProcesses.h"

#include "support/MessageLoop.h"

#include "page/PageAddress.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <unistd.h>

namespace quill_ark::bench
{

juce::int64 residentBytesOf (int pid)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString());

    for (const auto& line : lines)
        if (line.startsWith ("Rss:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

    return 0;
}

namespace
{
    /** The fields of /proc/<pid>/stat after the name, which may hold spaces:
        [0] is the state, [1] the parent, [11] and [12] the user and system
        time in clock ticks. */
    juce::StringArray statFields (int pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
    }
} // namespace

std::set<int> processTree (int root)
{
    std::set<int> tree { root };

    // Parents come before their children rarely enough in /proc's order
    // that a few passes are needed; the tree is three levels deep.
    for (bool grew = true; grew;)
    {
        grew = false;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = entry.getFile().getFileName().getIntValue();

            if (pid <= 0 || tree.count (pid) != 0)
                continue;

            if (tree.count (statFields (pid)[1].getIntValue()) != 0)
                grew = tree.insert (pid).second || grew;
        }
    }

    return tree;
}

double cpuSecondsOf (const std::set<int>& pids)
{
    juce::int64 ticks = 0;

    for (const auto pid : pids)
    {
        const auto fields = statFields (pid);

        if (fields.size() > 12)
            ticks += fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
    }

    return (double) ticks / (double) ::sysconf (_SC_CLK_TCK);
}

double corePercentOver (const std::set<int>& pids, int ms)
{
    const auto before = cpuSecondsOf (pids);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return 100.0 * (cpuSecondsOf (pids) - before) / seconds;
}

Footprint footprintOf (const WebPageView& view, juce::int64 ownBefore)
{
    Footprint f;

    if (const auto helper = view.getHelperProcessId(); helper > 0)
        for (const auto pid : processTree (helper))
            f.page += residentBytesOf (pid);

    f.own = std::max<juce::int64> (0, residentBytesOf ((int) ::getpid()) - ownBefore);
    return f;
}

juce::String describe (const Footprint& f)
{
    constexpr double mebibyte = 1024.0 * 1024.0;
    return juce::String ((double) f.total() / mebibyte, 1) + " MiB (page processes " + juce::String ((double) f.page / mebibyte, 1)
           + ", plug-in process +" + juce::String ((double) f.own / mebibyte, 1) + ")";
}

Footprint settled (const std::function<Footprint()>& read)
{
    std::deque<Footprint> recent;

    for (int waited = 0; waited < 20000; waited += 250)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
        recent.push_back (read());

        if (recent.size() > 5)
            recent.pop_front();

        if (recent.size() == 5)
        {
            const auto [low, high] = std::minmax_element (recent.begin(), recent.end(),
                                                          [] (const auto& a, const auto& b) { return a.total() < b.total(); });

            if (high->total() - low->total() < 2 * 1024 * 1024)
                break;
        }
    }

    return recent.back();
}

std::unique_ptr<WebPageView> openEmptyPage (juce::String& problem)
{
    auto view = std::make_unique<WebPageView>();
    view->setResourceProvider ([] (const juce::String&) -> std::optional<PageResource>
    {
        const std::string html = "<!doctype html><html><body></body></html>";
        const auto* bytes = reinterpret_cast<const std::byte*> (html.data());
        return PageResource { std::vector<std::byte> (bytes, bytes + html.size()), "text/html" };
    });
    view->goToURL (page_address::root);
    view->setSize (1000, 700);
    view->setTopLeftPosition (40, 40);
    view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    view->setVisible (true);

    if (! testing::pumpUntil ([&] { return view->getOpeningSteps().documentLoaded > 0.0; }, 30000))
        problem << "the empty page did not load; ";

    return view;
}

} // namespace quill_ark::bench
