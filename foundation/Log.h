#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quill_ark::log
{

/** How much the log says. A line is written when the current level is greater
    than or equal to the line's level. */
enum Level : int
{
    error = 0,
    warn = 1,
    info = 2,
    debug = 3,
    trace = 4
};

/** Reads a level name: trimmed, case-insensitive; "warning" and "verbose" are
    accepted for warn and trace. Anything else, the empty text included, gives
    no level. Any thread. */
std::optional<Level> levelFromString (const juce::String& text);

/** The name a level has in a log line ("ERROR" ... "TRACE"); "INFO" for a value
    outside the enumeration. Any thread. */
juce::String levelName (int level);

/** The lower-case name shown in the level file, the banner and the page
    ("error" ... "trace"; "info" for a value outside the enumeration). */
juce::String levelNameLower (int level);

/** Whether lines of this level are written now: one atomic read once the
    process's log exists. Ask it before building a message. Any thread. */
bool isEnabled (Level level);

/** Writes one line to the process's log, without testing the level (the
    caller has). The message is written as given: callers mask secrets with
    redact() and shorten long texts with abbreviate() first. Any thread except
    the audio thread. */
void write (Level level, const juce::String& tag, const juce::String& message);

/** The current level of the process's log. Any thread. */
Level getLevel();

/** The process's log folder: $XDG_STATE_HOME/Quillark/logs, by default
    ~/.local/state/Quillark/logs. Any thread. */
juce::File getFolder();

/** The file the process's log writes to now; a default File before the first
    file was opened. Any thread. */
juce::File getCurrentFile();

/** The folder used for a new log when nothing is known yet, read from the
    environment each time. Any thread. */
juce::File defaultFolder();

} // namespace quill_ark::log
