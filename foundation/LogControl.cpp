#include "LogControl.h"

#include "LogRedaction.h"

namespace quill_ark::log
{

void requestLevel (Sink& sink, const juce::String& requestedText)
{
    const auto requested = levelFromString (requestedText);

    if (! requested.has_value())
        return;

    if (const auto pinned = levelFromString (juce::SystemStats::getEnvironmentVariable ("QUILLARK_LOG_LEVEL", {})))
    {
        if (sink.isEnabled (warn))
            sink.write (warn, "log", "level is pinned to " + levelName (*pinned) + " by QUILLARK_LOG_LEVEL; ignoring "
                                         + levelName (*requested));
        return;
    }

    sink.setLevel (*requested);

    // Failing to persist is not reported: the level still holds for this process.
    if (preparePrivateFolder (sink.getFolder()).isEmpty())
        sink.getLevelFile().replaceWithText (levelNameLower (*requested), false, false, nullptr);

    if (sink.isEnabled (info))
        sink.write (info, "log", "level set to " + levelName (*requested));
}

void writePageLine (Sink& sink, const juce::String& levelText, const juce::String& category, const juce::String& message)
{
    const auto level = levelFromString (levelText).value_or (info);

    if (! sink.isEnabled (level))
        return;

    sink.write (level, pageCategory (category), keepOnOneLine (redactedExcerpt (message, pageMessageChars)));
}

juce::String pageCategory (const juce::String& category)
{
    const auto allowed = category.isNotEmpty() && category.length() <= 16
                      && category.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_-");

    return allowed ? category : juce::String ("page");
}

juce::String keepOnOneLine (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '\n')
            result << "\\n";
        else if (c == '\r')
            result << "\\r";
        else if (c == '\t' || ! (c < 0x20 || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029))
            result << juce::String::charToString (c);
        else
            result << "\\u" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 4);
    }

    return result;
}

} // namespace quill_ark::log
