#include "WindowSettings.h"

#include "foundation/Log.h"
#include "foundation/Utf8Text.h"

#include <cstdio>

namespace quill_ark
{
namespace
{
constexpr juce::int64 largestFile = 64 * 1024;
constexpr int deepestNesting = 4;
constexpr int saveDelayMs = 500;

/** Whether the text nests elements deeper than `limit` (checked before the
    recursive XML reader sees it). Comments and processing instructions do
    not count; anything odd makes the file unusable anyway. */
bool nestsDeeperThan (const juce::String& text, int limit)
{
    int depth = 0;
    auto p = text.getCharPointer();
    juce::juce_wchar previous = 0;
    bool inTag = false, closing = false;

    for (auto c = p.getAndAdvance(); c != 0; previous = c, c = p.getAndAdvance())
    {
        if (c == '<')
        {
            const auto next = *p;
            inTag = next != '?' && next != '!';
            closing = next == '/';

            if (inTag && ! closing && ++depth > limit)
                return true;
        }
        else if (c == '>' && inTag)
        {
            if (closing || previous == '/')
                --depth;

            inTag = false;
        }
    }

    return false;
}
} // namespace

juce::File WindowSettings::defaultFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillark").getChildFile ("window.xml");
}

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
    juce::StringPairArray result;

    // Read without waiting and never past the cap: a FIFO or a link to a
    // device in its place would otherwise hang or fill memory.
    const auto text = utf8::loadFile (source, largestFile);

    if (text.isEmpty())
        return result;

    // A document type can declare entities, which the reader expands.
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY")
        || nestsDeeperThan (text, deepestNesting))
    {
        if (log::isEnabled (log::Level::warn))
            log::write (log::Level::warn, "editor", "ignoring " + source.getFileName() + ": unexpected content");

        return result;
    }

    juce::XmlDocument document (text);
    document.setEmptyTextElementsIgnored (true);
    const auto root = document.getDocumentElement();

    if (root == nullptr || ! root->hasTagName ("PROPERTIES"))
        return result;

    for (auto* value : root->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = value->getStringAttribute ("name");

        if (name.isNotEmpty() && value->hasAttribute ("val"))
            result.set (name, value->getStringAttribute ("val"));
    }

    return result;
}

juce::String WindowSettings::getValue (const juce::String& key) const
{
    return values.getValue (key, {});
}

int WindowSettings::getInt (const juce::String& key, int fallback) const
{
    const auto text = getValue (key).trim();
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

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

    juce::XmlElement root ("PROPERTIES");

    for (const auto& key : values.getAllKeys())
    {
        auto* value = root.createNewChildElement ("VALUE");
        value->setAttribute ("name", key);
        value->setAttribute ("val", values[key]);
    }

    if (! file.getParentDirectory().createDirectory())
        return false;

    const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".part");

    // rename() replaces the old file in one step (File::moveFileTo deletes
    // it first).
    if (! root.writeTo (temporary)
        || std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return false;
    }

    changed = false;
    return true;
}

} // namespace quill_ark
