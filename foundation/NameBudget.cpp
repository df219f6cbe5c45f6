#include "NameBudget.h"
#include "Utf8Text.h"

#include <glib.h>

#include <array>
#include <string_view>
#include <vector>

namespace quill_ark::name_budget
{
namespace
{
constexpr juce::juce_wchar zeroWidthJoiner = 0x200d;

/** What marks a cut name: "…" (U+2026) before the digest. */
const char* const cutMark = "\xe2\x80\xa6";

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

/** The first digestCharacters * 5 bits of the SHA-256 of the text's UTF-8
    bytes, five bits a character of digestAlphabet. A cryptographic digest,
    so that names chosen to meet (a set's, a file's) are as unlikely to as
    any others. */
juce::String digestOf (const juce::String& text)
{
    const std::string_view bytes (text.toRawUTF8());
    std::array<guint8, 32> sum {};
    auto length = (gsize) sum.size();

    auto* checksum = g_checksum_new (G_CHECKSUM_SHA256);
    g_checksum_update (checksum, reinterpret_cast<const guchar*> (bytes.data()), (gssize) bytes.size());
    g_checksum_get_digest (checksum, sum.data(), &length);
    g_checksum_free (checksum);

    juce::String digest;

    for (int i = 0; i < digestCharacters; ++i)
    {
        int value = 0;

        for (int bit = i * 5; bit < i * 5 + 5; ++bit)
            value = (value << 1) | ((sum[(size_t) bit / 8] >> (7 - bit % 8)) & 1);

        digest += juce::String::charToString ((juce::juce_wchar) digestAlphabet[value]);
    }

    return digest;
}

/** The longest start of the text within `budget` bytes that ends where a
    character ends. */
juce::String cut (const juce::String& text, int budget)
{
    // Walked only once well-formed: a walk steps over a sequence cut short
    // at the end, and past the end of the text.
    const auto walkable = utf8::wellFormed (text);
    std::vector<juce::juce_wchar> characters;

    for (auto p = walkable.getCharPointer(); ! p.isEmpty(); ++p)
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

    // Well-formed, the text holds each character in the bytes it takes.
    int keptBytes = 0;

    for (size_t i = 0; i < kept; ++i)
        keptBytes += bytesOf (characters[i]);

    return juce::String::fromUTF8 (walkable.toRawUTF8(), keptBytes);
}
} // namespace

int bytesOf (const juce::String& text)
{
    // The bytes as stored: juce::String's own count walks the characters,
    // and misses an ill-formed byte.
    return (int) std::string_view (text.toRawUTF8()).size();
}

juce::String fitted (const juce::String& givenHead, const juce::String& givenTail, int budget)
{
    const auto head = utf8::wellFormed (givenHead);
    const auto tail = utf8::wellFormed (givenTail);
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
