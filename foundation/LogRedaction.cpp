#include "LogRedaction.h"

#include <limits>
#include <string>

namespace quill_ark::log
{

namespace
{
    // Hosts of the payment provider's checkout and billing-portal pages; the
    // paths after them identify a customer's session.
    const char32_t* const checkoutHostMarker = U"checkout.stripe.com/";
    const char32_t* const billingPortalHostMarker = U"billing.stripe.com/";

    const char32_t* const markers[] = {
        U"Bearer ",
        U"X-Amz-Signature=",
        U"X-Amz-Credential=",
        U"X-Amz-Security-Token=",
        checkoutHostMarker,
        billingPortalHostMarker,
    };

    const char32_t* const secretKeys[] = {
        U"accessToken", U"access_token", U"refreshToken", U"refresh_token", U"idToken",
        U"id_token", U"deviceCode", U"device_code", U"clientSecret", U"client_secret",
        U"password", U"secret", U"externalId", U"cognitoUserId", U"inviteCode",
        U"token", U"codeVerifier", U"code_verifier",
        // Personal rather than secret, but no reason for them to sit in a
        // log the user may send us.
        U"email", U"couponCode",
    };

    const std::u32string mask = U"***";

    /** How much more of a text than is shown gets redacted: enough that
        masked secrets near the start rarely shorten what is shown. */
    constexpr int redactedCharsPerShownChar = 4;

    juce::String cutShort (const juce::String& text, int shownChars, int leftOutChars)
    {
        return text.substring (0, shownChars) + " " + juce::String::charToString (0x2026)
             + "(+" + juce::String (leftOutChars) + " chars)";
    }

    char32_t foldAscii (char32_t c) noexcept
    {
        return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
    }

    size_t findIgnoringCase (const std::u32string& text, const std::u32string& pattern, size_t from)
    {
        if (pattern.size() > text.size())
            return std::u32string::npos;

        for (auto i = from; i + pattern.size() <= text.size(); ++i)
        {
            size_t k = 0;

            while (k < pattern.size() && foldAscii (text[i + k]) == foldAscii (pattern[k]))
                ++k;

            if (k == pattern.size())
                return i;
        }

        return std::u32string::npos;
    }

    /** Where a masked run after a marker stops. A backslash ends it too, so
        the run never takes the first half of an escape such as \" and leaves
        the rest of a JSON string looking like its end. */
    bool endsMaskedRun (char32_t c) noexcept
    {
        return c == U'&' || c == U'"' || c == U' ' || c == U',' || c == U'}' || c == U'\r' || c == U'\n' || c == U'\\';
    }

    /** The text with every run after the marker masked. One pass that copies
        into a new text, so many matches cost no more than a few. */
    std::u32string redactAfter (const std::u32string& text, const std::u32string& marker)
    {
        std::u32string result;
        size_t copied = 0;

        for (auto found = findIgnoringCase (text, marker, 0); found != std::u32string::npos;)
        {
            const auto start = found + marker.size();
            auto end = start;

            while (end < text.size() && ! endsMaskedRun (text[end]))
                ++end;

            result.append (text, copied, start - copied);
            result += mask;
            copied = end;
            found = findIgnoringCase (text, marker, end);
        }

        if (copied == 0)
            return text;

        result.append (text, copied, std::u32string::npos);
        return result;
    }

    /** The closing quote of a JSON string whose content starts at from: the
        first quote not escaped by an odd run of backslashes. */
    size_t findClosingQuote (const std::u32string& text, size_t from)
    {
        for (auto i = from; i < text.size(); ++i)
        {
            if (text[i] == U'\\')
                ++i;
            else if (text[i] == U'"')
                return i;
        }

        return std::u32string::npos;
    }

    /** The text with the whole string value of every occurrence of the key
        masked. One pass, as redactAfter. */
    std::u32string redactStringValues (const std::u32string& text, const std::u32string& key)
    {
        const auto pattern = U"\"" + key + U"\"";
        std::u32string result;
        size_t copied = 0;

        for (auto found = findIgnoringCase (text, pattern, 0); found != std::u32string::npos;)
        {
            auto p = found + pattern.size();

            while (p < text.size() && (text[p] == U':' || text[p] == U' '))
                ++p;

            if (p >= text.size() || text[p] != U'"')
            {
                found = findIgnoringCase (text, pattern, found + pattern.size());
                continue;
            }

            const auto close = findClosingQuote (text, p + 1);
            result.append (text, copied, p + 1 - copied);
            result += mask;

            // A value cut off before its closing quote is still a secret:
            // mask all that is left of the text.
            if (close == std::u32string::npos)
                return result;

            copied = close;
            found = findIgnoringCase (text, pattern, close + 1);
        }

        if (copied == 0)
            return text;

        result.append (text, copied, std::u32string::npos);
        return result;
    }
} // namespace

juce::String redact (const juce::String& text)
{
    std::u32string copy;
    copy.reserve (static_cast<size_t> (text.length()));

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        copy.push_back (static_cast<char32_t> (p.getAndAdvance()));

    // Whole secret values first: a marker inside one (a token that starts
    // "Bearer ") must not decide where the value ends.
    for (const auto* key : secretKeys)
        copy = redactStringValues (copy, key);

    for (const auto* marker : markers)
        copy = redactAfter (copy, marker);

    static_assert (sizeof (char32_t) == sizeof (juce::juce_wchar));
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (copy.c_str())));
}

juce::String abbreviate (const juce::String& text, int maxChars)
{
    maxChars = juce::jmax (0, maxChars);
    const auto length = text.length();

    if (length <= maxChars)
        return text;

    return cutShort (text, maxChars, length - maxChars);
}

juce::String redactedExcerpt (const juce::String& text, int maxChars)
{
    maxChars = juce::jmax (0, maxChars);
    const auto redactedChars = juce::jmin (maxChars, std::numeric_limits<int>::max() / redactedCharsPerShownChar)
                             * redactedCharsPerShownChar;
    const auto length = text.length();

    if (length <= redactedChars)
        return abbreviate (redact (text), maxChars);

    const auto start = redact (text.substring (0, redactedChars));
    const auto shown = juce::jmin (maxChars, start.length());
    return cutShort (start, shown, start.length() - shown + (length - redactedChars));
}

juce::String networkText (const juce::String& text)
{
    return redactedExcerpt (text, networkTextChars);
}

} // namespace quill_ark::log
