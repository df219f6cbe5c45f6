#include "NameBudget.h"

#include <glib.h>

#include <vector>

namespace quill_ark::name_budget
{
namespace
{
constexpr juce::juce_wchar zeroWidthJoiner = 0x200d;

/** What marks a cut name: "…" (U+2026) before the digest. */
const char* const cutMark = "\xe2\x80\xa6";
constexpr int digestDigits = 8;

int bytesOf (juce::juce_wchar c)
{
    return (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);
}

/** A character that belongs to the one before it: a mark (accents,
    variation selectors), a joiner, a skin-tone modifier, an emoji tag or a
    Hangul vowel or final consonant of a decomposed syllable. (What follows
    a joiner belongs to it too.) */
bool extendsThePrevious (juce::juce_wchar c)
{
    if (c == zeroWidthJoiner || (c >= 0xe0020 && c <= 0xe007f))
        return true;

    const auto ch = (gunichar) c;
    const auto type = g_unichar_break_type (ch);

    return g_unichar_ismark (ch) || type == G_UNICODE_BREAK_EMOJI_MODIFIER || type == G_UNICODE_BREAK_HANGUL_V_JAMO
        || type == G_UNICODE_BREAK_HANGUL_T_JAMO || type == G_UNICODE_BREAK_COMBINING_MARK;
}

bool isRegionalIndicator (juce::juce_wchar c)
{
    return c >= 0x1f1e6 && c <= 0x1f1ff;
}

/** 64-bit FNV-1a of the text's UTF-8 bytes, folded to 32 bits, in hex. */
juce::String digestOf (const juce::String& text)
{
    auto hash = (juce::uint64) 0xcbf29ce484222325ULL;

    for (auto p = text.toRawUTF8(); *p != 0; ++p)
        hash = (hash ^ (juce::uint8) *p) * 0x100000001b3ULL;

    return juce::String::toHexString ((juce::int64) ((hash ^ (hash >> 32)) & 0xffffffffULL)).paddedLeft ('0', digestDigits);
}

/** The longest start of the text within `budget` bytes that ends where a
    character ends. */
juce::String cut (const juce::String& text, int budget)
{
    std::vector<juce::juce_wchar> characters;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        characters.push_back (*p);

    size_t kept = 0;

    for (int used = 0; kept < characters.size() && used + bytesOf (characters[kept]) <= budget; ++kept)
        used += bytesOf (characters[kept]);

    // What follows the cut may belong to the last character kept (an
    // accent, a skin tone, the rest of a joined emoji): that goes too.
    const auto joinsThePrevious = [&characters] (size_t i)
    {
        return extendsThePrevious (characters[i]) || (i > 0 && characters[i - 1] == zeroWidthJoiner);
    };

    while (kept > 0 && kept < characters.size() && joinsThePrevious (kept))
        --kept;

    // A flag is two regional indicators: half of one is not kept.
    size_t indicators = 0;

    for (auto i = kept; i > 0 && isRegionalIndicator (characters[i - 1]); --i)
        ++indicators;

    if (indicators % 2 == 1)
        --kept;

    juce::String result;

    for (size_t i = 0; i < kept; ++i)
        result += juce::String::charToString (characters[i]);

    return result;
}
} // namespace

int bytesOf (const juce::String& text)
{
    return (int) text.getNumBytesAsUTF8();
}

juce::String fitted (const juce::String& head, const juce::String& tail, int budget)
{
    const auto whole = head + tail;

    if (bytesOf (whole) <= budget)
        return whole;

    const auto mark = juce::String (juce::CharPointer_UTF8 (cutMark)) + digestOf (head);
    const auto room = budget - bytesOf (mark) - bytesOf (tail);

    // Too little room for a head: the tail is cut with it.
    if (room < 4 && tail.isNotEmpty())
        return fitted (whole, {}, budget);

    if (room < 1)
        return cut (whole, budget);

    return cut (head, room) + mark + tail;
}

juce::String numberMark (int n)
{
    return n == 1 ? juce::String() : " (" + juce::String (n) + ")";
}

juce::String numbered (const juce::String& head, int n, const juce::String& tail, int budget)
{
    return fitted (head, numberMark (n) + tail, budget);
}

} // namespace quill_ark::name_budget
