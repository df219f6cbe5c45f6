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

    bool endsMaskedRun (char32_t c) noexcept
    {
        return c == U'&' || c == U'"' || c == U' ' || c == U',' || c == U'}' || c == U'\r' || c == U'\n';
    }

    void redactAfter (std::u32string& text, const std::u32string& marker)
    {
        size_t from = 0;

        for (;;)
        {
            const auto found = findIgnoringCase (text, marker, from);

            if (found == std::u32string::npos)
                return;

            const auto start = found + marker.size();
            auto end = start;

            while (end < text.size() && ! endsMaskedRun (text[end]))
                ++end;

            text.replace (start, end - start, mask);
            from = start + mask.size();
        }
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

    void redactStringValues (std::u32string& text, const std::u32string& key)
    {
        const auto pattern = U"\"" + key + U"\"";
        size_t from = 0;

        for (;;)
        {
            const auto found = findIgnoringCase (text, pattern, from);

            if (found == std::u32string::npos)
                return;

            auto p = found + pattern.size();

            while (p < text.size() && (text[p] == U':' || text[p] == U' '))
                ++p;

            if (p >= text.size() || text[p] != U'"')
            {
                from = found + pattern.size();
                continue;
            }

            const auto close = findClosingQuote (text, p + 1);

            // A value cut off before its closing quote is still a secret:
            // mask all that is left of the text.
            if (close == std::u32string::npos)
            {
                text.replace (p + 1, std::u32string::npos, mask);
                return;
            }

            text.replace (p + 1, close - (p + 1), mask);
            from = p + 1 + mask.size() + 1;
        }
    }
} // namespace

juce::String redact (const juce::String& text)
{
    std::u32string copy;
    copy.reserve (static_cast<size_t> (text.length()));

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        copy.push_back (static_cast<char32_t> (p.getAndAdvance()));

    for (const auto* marker : markers)
        redactAfter (copy, marker);

    for (const auto* key : secretKeys)
        redactStringValues (copy, key);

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

} // namespace quill_ark::log
