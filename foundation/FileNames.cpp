#include "FileNames.h"
#include "Utf8Text.h"

namespace quill_ark::file_names
{
namespace
{
bool isControl (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

/** The embeddings, overrides and isolates that make text read in another
    order than it is written ("evil\u202Ewav.exe" shows as "evilexe.wav"). */
bool isBidiControl (juce::juce_wchar c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

/** White space in any locale: what the C library calls space depends on
    the locale the host set. */
bool isBlank (juce::juce_wchar c)
{
    return c == ' ' || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029
        || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff || juce::CharacterFunctions::isWhitespace (c);
}

/** What JUCE keeps out of file names (File::createLegalFileName), path
    separators among them. */
const char* const notInNames = "\"#@,;:<>*^|?\\/";

bool startsAName (juce::juce_wchar c)
{
    return ! (c == '.' || c == '~' || isBlank (c));
}
} // namespace

bool isPlainId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= 128
        && id.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_");
}

bool isDashedUuid (const juce::String& name)
{
    if (name.length() != 36)
        return false;

    for (int i = 0; i < 36; ++i)
    {
        const auto c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;

        if (dash ? c != '-' : juce::CharacterFunctions::getHexDigitValue (c) < 0)
            return false;
    }

    return true;
}

juce::String readable (const juce::String& name)
{
    // Walked only once well-formed: a walk steps over a sequence cut short
    // at the end, and past the end of the text.
    const auto walkable = utf8::wellFormed (name);
    juce::String printable;

    for (auto p = walkable.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isControl (*p) && ! isBidiControl (*p))
            printable += juce::String::charToString (*p);

    return printable;
}

juce::String cleaned (const juce::String& name)
{
    // Not cut to a length (createLegalFileName cuts at 128 characters):
    // the name budget cuts where the name is used, by bytes, with a digest
    // of the whole name, so two names that differ only past the cut stay
    // apart.
    const auto legal = readable (name).removeCharacters (notInNames);

    // Trimming one kind of character can bare another ("\u3000.."), so the
    // start is cut at the first character that may begin a name.
    auto start = legal.getCharPointer();

    while (! start.isEmpty() && ! startsAName (*start))
        ++start;

    auto end = start.findTerminatingNull();

    for (auto last = end; last != start && isBlank (*--last);)
        end = last;

    return juce::String (start, end);
}

bool isSafeSegment (const juce::String& segment)
{
    if (segment.isEmpty() || segment == "." || segment == ".." || segment.startsWithChar ('~')
        || segment.containsChar ('/') || segment.containsChar ('\\'))
        return false;

    const auto walkable = utf8::wellFormed (segment);

    for (auto p = walkable.getCharPointer(); ! p.isEmpty(); ++p)
        if (isControl (*p))
            return false;

    return true;
}

bool isInside (const juce::File& file, const juce::File& folder)
{
    const auto path = file.getFullPathName();
    auto folderPath = folder.getFullPathName();

    if (! path.startsWithChar ('/') || ! folderPath.startsWithChar ('/'))
        return false;

    if (! folderPath.endsWithChar ('/'))
        folderPath += "/";

    if (path.length() <= folderPath.length() || ! path.startsWith (folderPath))
        return false;

    // A path JUCE did not normalise could still climb back out.
    for (const auto& segment : juce::StringArray::fromTokens (path.substring (folderPath.length()), "/", {}))
        if (segment.isEmpty() || segment == "." || segment == "..")
            return false;

    return true;
}

} // namespace quill_ark::file_names
