#pragma once

#include "LogSink.h"

namespace quill_ark::log
{

/** Most characters of a page's log message that reach the log. */
constexpr int pageMessageChars = 2000;

/** Sets the level the page asks for, for this process at once and, through
    the level file, for the next ones; logs "level set to ...". A level pinned
    by QUILLARK_LOG_LEVEL (read now) wins: the request is only logged as
    ignored. A text that names no level changes nothing. Message thread. */
void requestLevel (Sink& sink, const juce::String& requestedText);

/** Writes a line the page sent: level by name (info when it names none),
    category checked, message redacted, shortened and kept on one line.
    Message thread. */
void writePageLine (Sink& sink, const juce::String& levelText, const juce::String& category, const juce::String& message);

/** The page's category when it is 1 to 16 of a-z, 0-9, "_" and "-"; "page"
    otherwise, so the page cannot pass for another part of the program. */
juce::String pageCategory (const juce::String& category);

} // namespace quill_ark::log
