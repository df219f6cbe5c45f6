/*
 * Reads this process's current and peak resident memory from Linux's /proc and gives benchmarks a
 * temporary folder that lives as long as its ScratchFolder. For the peak of one stretch of work,
 * call resetPeakMemory before it and peakResidentBytes after it.
 */
#include "Benchmark.h"

#include <fcntl.h>
#include <unistd.h>

namespace quill_ark::bench
{
namespace
{
    // The name is matched as a prefix of the line; "VmRSS: 2048 kB" gives 2097152, and a missing
    // field gives 0.
    juce::int64 statusField (const char* name)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith (name))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;  // kB

        return 0;
    }
} // namespace

juce::int64 residentBytes() { return statusField ("VmRSS:"); }

juce::int64 peakResidentBytes() { return statusField ("VmHWM:"); }

void resetPeakMemory()
{
    // "5" resets the peak resident size to the current one (Linux 4.0+).
    if (const auto fd = ::open ("/proc/self/clear_refs", O_WRONLY); fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, "5", 1);
        ::close (fd);
    }
}

ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quillark-bench", {}))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

} // namespace quill_ark::bench
