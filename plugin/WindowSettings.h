#pragma once

#include <juce_events/juce_events.h>

namespace quill_ark
{

/** The editor's "window.xml": a few named text values kept as the
    framework's properties-file XML (a "PROPERTIES" root with one "VALUE"
    per key, its "name" and "val" attributes).

    Read as settings_xml reads: a missing, oversized, malformed or strangely
    shaped file, a link, a FIFO or a device in its place, or one carrying a
    document type, counts as empty. Written 500 ms after the last change and
    when the object goes, through a sibling temporary renamed over the file,
    so a failed write never leaves half a file; a failed write is not
    reported. Shared by every instance on the machine (one file). Every
    member runs on the message thread. */
class WindowSettings : private juce::Timer
{
public:
    /** ~/.config/Quillark/window.xml (the user application data folder). */
    static juce::File defaultFile();

    explicit WindowSettings (juce::File file = defaultFile());
    ~WindowSettings() override;

    juce::String getValue (const juce::String& key) const;

    /** The value as a decimal integer, or `fallback` when missing or not a
        plain integer. */
    int getInt (const juce::String& key, int fallback) const;

    /** Stores a value; the file is written 500 ms after the last change. */
    void setValue (const juce::String& key, const juce::String& value);

    /** Writes the file now when something changed; true when the file holds
        what this object holds. */
    bool save();

    /** The values a file holds; empty for anything unusable. */
    static juce::StringPairArray read (const juce::File& file);

private:
    void timerCallback() override;

    juce::File file;
    juce::StringPairArray values;
    bool changed = false;

    JUCE_DECLARE_NON_COPYABLE (WindowSettings)
};

} // namespace quill_ark
