/*
 * Carries out what the page asks of the log. requestLevel() parses the level, lets the environment
 * overrule it, sets it on the Sink and then saves it in the level file; writePageLine() tests the
 * level first, so a line that is not wanted costs no redaction.
 */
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

    // Tested against the new level, so a change to warn or error leaves no confirmation in the
    // log.
    if (sink.isEnabled (info))
        sink.write (info, "log", "level set to " + levelName (*requested));
}

void writePageLine (Sink& sink, const juce::String& levelText, const juce::String& category, const juce::String& message)
{
    const auto level = levelFromString (levelText).value_or (info);

    if (! sink.isEnabled (level))
        return;

    // The sink writes every message on one line (messageForLine).
    sink.write (level, pageCategory (category), redactedExcerpt (message, pageMessageChars));
}

juce::String pageCategory (const juce::String& category)
{
    // The empty text needs its own test, since containsOnly() accepts it. Capitals are refused,
    // not folded: "Audio" becomes "page".
    const auto allowed = category.isNotEmpty() && category.length() <= 16
                      && category.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_-");

    return allowed ? category : juce::String ("page");
}

} // namespace quill_ark::log
