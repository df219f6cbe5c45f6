#include "LogLine.h"

#include <juce_events/juce_events.h>

#include <pthread.h>

namespace quill_ark::log
{

juce::String formatLine (juce::int64 millisSinceEpoch, int level, const juce::String& tag,
                         const juce::String& threadName, const juce::String& message)
{
    const auto millis = static_cast<int> (millisSinceEpoch % 1000);

    return juce::Time (millisSinceEpoch).formatted ("%Y-%m-%d %H:%M:%S")
         + "." + juce::String (millis).paddedLeft ('0', 3)
         + " " + levelName (level).paddedRight (' ', 5)
         + " " + tag.paddedRight (' ', 8)
         + " [" + threadName + "] " + message;
}

juce::String currentThreadName()
{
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

            return name.fromLastOccurrenceOf (": ", false, false);
        }
    }

    return juce::String::toHexString (static_cast<juce::int64> (pthread_self()));
}

} // namespace quill_ark::log
