/*
 * Keeps the values in memory from construction on: lookups are answered from there, while a change
 * marks them as unsaved and starts a timer that writes the whole set.
 */
#include "WindowSettings.h"

#include "foundation/SettingsXml.h"
#include "foundation/UserFolders.h"

namespace quill_ark
{
namespace
{
constexpr juce::int64 largestFile = 64 * 1024;
constexpr int saveDelayMs = 500;
} // namespace

juce::File WindowSettings::defaultFile()
{
    return user_folders::applicationData()
        .getChildFile ("Quillark").getChildFile ("window.xml");
}

// file is declared before values, so it is already set when read uses it.
WindowSettings::WindowSettings (juce::File f)
    : file (std::move (f)), values (read (file))
{
}

WindowSettings::~WindowSettings()
{
    stopTimer();
    save();
}

juce::StringPairArray WindowSettings::read (const juce::File& source)
{
    return settings_xml::read (source, largestFile);
}

juce::String WindowSettings::getValue (const juce::String& key) const
{
    return values.getValue (key, {});
}

int WindowSettings::getInt (const juce::String& key, int fallback) const
{
    const auto text = getValue (key).trim();
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

    // Nine digits at most keep the number inside an int: "-12" is checked as "12", while "+5",
    // "1.5" and an empty text give the fallback.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return fallback;

    return text.getIntValue();
}

void WindowSettings::setValue (const juce::String& key, const juce::String& value)
{
    if (values.containsKey (key) && values[key] == value)
        return;

    values.set (key, value);
    changed = true;
    // Starting a running timer again resets it, so a burst of changes ends in one write.
    startTimer (saveDelayMs);
}

void WindowSettings::timerCallback()
{
    stopTimer();
    save();
}

bool WindowSettings::save()
{
    if (! changed)
        return true;

    // changed stays set after a failed write, so a later save or the destructor tries again.
    if (! settings_xml::write (file, values))
        return false;

    changed = false;
    return true;
}

} // namespace quill_ark
