/*
 * Builds the failure sentences shown to the user, the escaped parts of request addresses and the
 * masked values for the log, each from its arguments alone.
 */
#include "AccountText.h"
#include "AccountJson.h"

#include "foundation/JsonReading.h"

namespace quill_ark::account
{

bool succeeded (const api::Response& response)
{
    return response.statusCode >= 200 && response.statusCode <= 299;
}

juce::String describeHttpFailure (const api::Response& response, const juce::String& fallback)
{
    if (response.statusCode == 0)
        return "Could not reach the server. Check your connection.";

    const auto text = api::getStringProperty (unwrapData (response.json), { "error", "message" });
    return text.isNotEmpty() ? text : fallback + ".";
}

juce::String percentEncode (const juce::String& text)
{
    juce::String encoded;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, so a byte above 127 does not turn negative and print as eight hexadecimal
        // digits; "é" gives "%C3%A9".
        const auto byte = static_cast<unsigned char> (*p);

        if (juce::CharacterFunctions::isLetterOrDigit ((char) byte) && byte < 0x80)
            encoded << (char) byte;
        else if (byte == '-' || byte == '.' || byte == '_' || byte == '~')
            encoded << (char) byte;
        else
            encoded << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }

    return encoded;
}

bool isUsablePathSegment (const juce::String& text)
{
    // percentEncode leaves dots as they are, so encoding would not change "." or "..".
    return text.isNotEmpty() && text != "." && text != "..";
}

juce::String maskEmail (const juce::String& email)
{
    if (email.isEmpty())
        return {};

    const auto at = email.lastIndexOfChar ('@');
    return at < 0 ? juce::String ("***") : "***" + email.substring (at);
}

juce::String maskCode (const juce::String& code)
{
    return code.isEmpty() ? juce::String() : juce::String ("***");
}

} // namespace quill_ark::account
