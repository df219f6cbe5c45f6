/*
 * Composes the log's opening banner and host line; start() and describeHost() each pass through
 * their own once-flag, so plug-in instances sharing the process share one attempt.
 */
#include "LogStart.h"

#include "Environment.h"

#include <mutex>

namespace quill_ark::log
{

bool writeBanner (Sink& sink, const juce::StringArray& environment)
{
    const auto rule = juce::String::repeatedString ("=", 62) + "\r\n";
    auto head = rule;

    for (const auto& line : environment)
        head << line << "\r\n";

    // Only the level and the file need the lock; the rest is composed before.
    return sink.openBeginningWith ([&] (const juce::File& currentFile)
    {
        // The path is known only once the sink has a file, hence the callback; head already begins
        // with the rule, so this closes the frame.
        return head + "log level " + levelNameLower (sink.getLevel()) + " -> "
             + currentFile.getFullPathName() + "\r\n" + rule;
    });
}

void holdUntilUsed()
{
    getSink().holdUntilOpened();
}

void start()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished.
    std::call_once (once, [] { writeBanner (getSink(), getEnvironmentSummary()); });
}

void describeHost (const juce::String& text)
{
    static std::once_flag once;
    std::call_once (once, [&]
    {
        if (isEnabled (info))
            write (info, "host", text);
    });
}

juce::String hostDescription (const juce::String& wrapperName, const juce::String& hostName, const juce::String& hostPath)
{
    if (wrapperName == "Undefined" || wrapperName == "Standalone")
        return wrapperName;

    // "VST3", "Unknown" and "/opt/h" give "VST3 in Unknown (/opt/h)".
    return wrapperName + " in " + hostName + " (" + hostPath + ")";
}

} // namespace quill_ark::log
