/*
 * Builds the text of one log line. formatLine() sets time, level, tag and thread name before the
 * message, which messageForLine() redacts and cuts before it escapes control characters;
 * currentThreadName() supplies the thread name for the calling thread.
 */
#include "LogLine.h"

#include "LogRedaction.h"

#include <juce_events/juce_events.h>

#include <pthread.h>

namespace quill_ark::log
{

namespace
{
    /** Characters that would end a line, or act on a terminal, in a log. */
    bool needsEscape (juce::juce_wchar c)
    {
        return (c < 0x20 && c != '\t') || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029;
    }
} // namespace

juce::String messageForLine (const juce::String& message)
{
    // The cut comes before the escaping, so the result can exceed maxMessageChars: one ESC
    // character grows to the four of "\x1b".
    const auto bounded = redactedExcerpt (message, maxMessageChars);

    bool clean = true;

    for (const auto c : bounded)
        clean = clean && ! needsEscape (c);

    if (clean)
        return bounded;

    juce::String result;
    result.preallocateBytes (bounded.getNumBytesAsUTF8() + 32);

    for (const auto c : bounded)
    {
        // Line feed and carriage return come first; the general branch below would write them as
        // "\x0a" and "\x0d".
        if (c == '\n')
            result << "\\n";
        else if (c == '\r')
            result << "\\r";
        else if (c < 0x80 && needsEscape (c))
            result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else if (needsEscape (c))
            result << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            result += c;
    }

    return result;
}

juce::String formatLine (juce::int64 millisSinceEpoch, int level, const juce::String& tag,
                         const juce::String& threadName, const juce::String& message)
{
    const auto millis = static_cast<int> (millisSinceEpoch % 1000);

    return juce::Time (millisSinceEpoch).formatted ("%Y-%m-%d %H:%M:%S")
         + "." + juce::String (millis).paddedLeft ('0', 3)
         + " " + levelName (level).paddedRight (' ', 5)
         + " " + tag.paddedRight (' ', 8)
         + " [" + threadName + "] " + messageForLine (message);
}

juce::String currentThreadName()
{
    // Asking without creating keeps a log call from making a message manager on whatever thread
    // happens to log first.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (messageManager->isThisTheMessageThread())
            return "main";

    if (auto* thread = juce::Thread::getCurrentThread())
    {
        const auto name = thread->getThreadName();

        if (name.isNotEmpty())
        {
            if (name.startsWith ("Quillark "))
                return name.substring (9);

            // A name without ": " comes back whole; "Pool: 3" gives "3".
            return name.fromLastOccurrenceOf (": ", false, false);
        }
    }

    return juce::String::toHexString (static_cast<juce::int64> (pthread_self()));
}

} // namespace quill_ark::log
