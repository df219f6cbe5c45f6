/*
 * A thin front for the log: writing and the queries about its current state go to the object
 * getSink() returns, while level names and the default folder are worked out here without it.
 */
#include "Log.h"

#include "LogSink.h"

namespace quill_ark::log
{

std::optional<Level> levelFromString (const juce::String& text)
{
    // Case and outer spaces do not matter: " Warning " gives warn.
    const auto name = text.trim().toLowerCase();

    if (name == "error")
        return error;
    if (name == "warn" || name == "warning")
        return warn;
    if (name == "info")
        return info;
    if (name == "debug")
        return debug;
    if (name == "trace" || name == "verbose")
        return trace;

    // Unknown text gives nothing rather than a default level, so the caller decides what to fall
    // back to.
    return std::nullopt;
}

juce::String levelName (int level)
{
    switch (level)
    {
        case error: return "ERROR";
        case warn:  return "WARN";
        case debug: return "DEBUG";
        case trace: return "TRACE";
        // Info has no case of its own, so a number matching no level also reads as "INFO".
        default:    return "INFO";
    }
}

juce::String levelNameLower (int level)
{
    return levelName (level).toLowerCase();
}

bool isEnabled (Level level)
{
    return getSink().isEnabled (level);
}

void write (Level level, const juce::String& tag, const juce::String& message)
{
    getSink().write (level, tag, message);
}

Level getLevel()
{
    return static_cast<Level> (getSink().getLevel());
}

juce::File getFolder()
{
    return getSink().getFolder();
}

juce::File getCurrentFile()
{
    return getSink().getCurrentFile();
}

juce::File defaultFolder()
{
    // XDG asks to ignore a relative XDG_STATE_HOME.
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});

    // An unset or empty variable is not absolute either, so it also takes the home folder's path.
    // With "/data/state" the result is /data/state/Quillark/logs. The path is only composed here;
    // no folder is created.
    const auto base = juce::File::isAbsolutePath (stateHome)
                          ? juce::File (stateHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");

    return base.getChildFile ("Quillark").getChildFile ("logs");
}

} // namespace quill_ark::log
