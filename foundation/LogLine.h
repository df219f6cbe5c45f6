#pragma once

#include "Log.h"

namespace quill_ark::log
{

/** One log line without its line ending:
    "2024-01-31 23:59:59.005 INFO  plugin   [main] processor created (VST3)".
    Local time; the level padded to 5 characters, the tag to 8 (a longer tag is
    kept whole). Pure; any thread. */
juce::String formatLine (juce::int64 millisSinceEpoch, int level, const juce::String& tag,
                         const juce::String& threadName, const juce::String& message);

/** How the calling thread is named in a line: "main" on the message thread;
    a juce::Thread's name without "Quillark " or up to its last ": "; else the
    native thread id in hex. Any thread. */
juce::String currentThreadName();

} // namespace quill_ark::log
