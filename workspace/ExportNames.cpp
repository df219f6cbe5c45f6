#include "ExportNames.h"

namespace quill_ark::export_names
{

juce::String clean (const juce::String& name)
{
    juce::String printable;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c < 0xa0))
            printable += juce::String::charToString (c);
    }

    return juce::File::createLegalFileName (printable).trimCharactersAtStart (" .~").trim();
}

juce::File childInside (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};

    const auto child = folder.getChildFile (name);
    return child.getParentDirectory() == folder ? child : juce::File();
}

} // namespace quill_ark::export_names
