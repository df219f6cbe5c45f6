/*
 * Holds the accepted file extensions and reports drop outcomes to the page. One dotted list feeds
 * the extension check, the chooser pattern and the default list sent with a refusal, so a format
 * added there reaches all three; the MIDI names are separate.
 */
#include "workspace/DropRefusal.h"

namespace quill_ark::drops
{

const juce::StringArray& supportedExtensions()
{
    static const juce::StringArray extensions { ".wav", ".mp3", ".flac", ".aif", ".aiff", ".ogg" };
    return extensions;
}

bool hasSupportedExtension (const juce::File& file)
{
    // The list is lower-case and contains is case-sensitive by default, so "Take.WAV" matches only
    // once lowered.
    return supportedExtensions().contains (file.getFileExtension().toLowerCase());
}

juce::String supportedWildcard()
{
    juce::StringArray patterns;

    for (const auto& extension : supportedExtensions())
        patterns.add ("*" + extension);

    return patterns.joinIntoString (";");
}

const juce::StringArray& defaultSupported()
{
    static const juce::StringArray names = []
    {
        juce::StringArray result;

        // Drops the leading dot, so ".wav" becomes "wav"; built once, on first use.
        for (const auto& extension : supportedExtensions())
            result.add (extension.substring (1));

        return result;
    }();

    return names;
}

const juce::StringArray& midiSupported()
{
    static const juce::StringArray names { "mid", "midi" };
    return names;
}

void sendRejectedDrop (PageView& view, const juce::String& zone, const juce::String& reason,
                       const juce::StringArray& supported, const juce::String& name)
{
    juce::Array<juce::var> list;

    for (const auto& format : supported.isEmpty() ? defaultSupported() : supported)
        list.add (format);

    // The juce::var made for emit takes a counted reference to this object, so it is not deleted
    // here.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("zone", zone);
    payload->setProperty ("reason", reason);
    payload->setProperty ("supported", list);

    if (name.isNotEmpty())
        payload->setProperty ("name", name);

    view.emit ("rejectedDrop", juce::var (payload));
}

} // namespace quill_ark::drops
