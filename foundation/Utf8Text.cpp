/*
 * Turns untrusted bytes into text that juce::String can walk safely. One routine, measureSequence,
 * judges the sequence at the front of the bytes. isWellFormed steps through the input with it and
 * stops at the first fault, while repaired steps the same way but puts U+FFFD in place of each bad
 * part. The toString overloads, wellFormed, fromCString and loadFile all end in those two, and
 * build a repaired copy only when the check fails.
 */
#include "Utf8Text.h"
#include "UserFile.h"

namespace quill_ark::utf8
{
namespace
{
    constexpr std::string_view replacement = "\xef\xbf\xbd";

    bool isContinuation (unsigned char byte) noexcept { return (byte & 0xc0) == 0x80; }

    /** The length of the well-formed sequence at the start of the bytes, or 0
        with badLength set to the length of its maximal ill-formed part (at
        least 1). */
    size_t measureSequence (std::string_view bytes, size_t& badLength) noexcept
    {
        // The bytes must not be empty, since the lead is read unchecked; both callers loop only
        // while i is below the size.
        const auto lead = static_cast<unsigned char> (bytes[0]);

        if (lead < 0x80)
            return 1;

        // Stays 0 for bytes that cannot lead: 0x80 to 0xc1 (continuations and overlong two-byte
        // forms) and 0xf5 to 0xff.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf; // the allowed range of the second byte

        if (lead >= 0xc2 && lead <= 0xdf)       length = 2;
        else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
        else if (lead == 0xed)                  { length = 3; high = 0x9f; } // no surrogates
        else if (lead >= 0xe1 && lead <= 0xef)  length = 3;
        else if (lead == 0xf0)                  { length = 4; low = 0x90; }
        else if (lead == 0xf4)                  { length = 4; high = 0x8f; } // nothing above U+10FFFF
        else if (lead >= 0xf1 && lead <= 0xf3)  length = 4;

        if (length == 0)
        {
            badLength = 1;
            return 0;
        }

        for (size_t i = 1; i < length; ++i)
        {
            // A position past the end reads as 0, so nothing beyond the view is touched.
            const auto byte = i < bytes.size() ? static_cast<unsigned char> (bytes[i]) : 0;
            const auto fits = i == 1 ? (byte >= low && byte <= high) : isContinuation (byte);

            if (i >= bytes.size() || ! fits)
            {
                // The i bytes before this one fitted, so they form one bad part and the byte at i
                // is judged afresh. For e2 82 41 the fault is at i = 2: one replacement covers e2
                // 82, and the 41 survives as "A".
                badLength = i;
                return 0;
            }
        }

        return length;
    }
} // namespace

bool isWellFormed (std::string_view bytes) noexcept
{
    for (size_t i = 0; i < bytes.size();)
    {
        size_t bad = 0;
        const auto length = measureSequence (bytes.substr (i), bad);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

std::string repaired (std::string_view bytes)
{
    std::string result;
    // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
    result.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        size_t bad = 0;
        const auto length = measureSequence (bytes.substr (i), bad);

        if (length == 0)
        {
            result += replacement;
            // bad is at least 1 whenever the length is 0, so the loop moves on.
            i += bad;
        }
        else
        {
            result.append (bytes.data() + i, length);
            i += length;
        }
    }

    return result;
}

juce::String toString (std::string_view bytes)
{
    if (bytes.empty())
        return {};

    if (isWellFormed (bytes))
        return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));

    const auto fixed = repaired (bytes);
    return juce::String (juce::CharPointer_UTF8 (fixed.data()), juce::CharPointer_UTF8 (fixed.data() + fixed.size()));
}

juce::String toString (const void* data, size_t size)
{
    if (data == nullptr)
        return {};

    return toString (std::string_view (static_cast<const char*> (data), size));
}

juce::String wellFormed (const juce::String& text)
{
    // The raw bytes up to the NUL: juce::String's own byte count walks
    // the characters.
    const std::string_view bytes (text.toRawUTF8());
    return isWellFormed (bytes) ? text : toString (bytes);
}

juce::String fromCString (const char* text)
{
    if (text == nullptr)
        return {};

    return toString (std::string_view (text));
}

juce::String loadFile (const juce::File& file, juce::int64 maxBytes, user_file::Links links, const std::function<bool()>& stop)
{
    juce::MemoryBlock bytes;

    if (! user_file::read (file, maxBytes, bytes, links, stop))
        return {};

    std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());

    // Dropped before conversion, or the mark would stay in the text as a leading U+FEFF.
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        text.remove_prefix (3);

    return toString (text);
}

} // namespace quill_ark::utf8
