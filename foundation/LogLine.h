#pragma once

#include "Log.h"

namespace quill_ark::log
{

/** The longest message a line carries, in characters; a longer one is cut
    as abbreviate() cuts. */
constexpr int maxMessageChars = 8000;

/** A message as a line may carry it, whatever its origin: secrets masked
    (redact()), cut to maxMessageChars, and every line break or other control
    character (CR, LF, NEL, the Unicode line and paragraph separators, C0
    controls but tab, DEL) written as a visible escape ("\n", "\r", "\x1b",
    "\u2028"), so no text can begin a line of its own. Pure; any thread. */
juce::String messageForLine (const juce::String& message);

/** One log line without its line ending:
    "2024-01-31 23:59:59.005 INFO  plugin   [main] processor created (VST3)".
    Local time; the level padded to 5 characters, the tag to 8 (a longer tag is
    kept whole); the message as messageForLine() gives it. Pure; any thread. */
juce::String formatLine (juce::int64 millisSinceEpoch, int level, const juce::String& tag,
                         const juce::String& threadName, const juce::String& message);

/** How the calling thread is named in a line: "main" on the message thread;
    a juce::Thread's name without "Quillark " or up to its last ": "; else the
    native thread id in hex. Any thread. */
juce::String currentThreadName();

} // namespace quill_ark::log
