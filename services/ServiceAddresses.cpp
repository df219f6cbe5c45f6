#include "ServiceAddresses.h"

#include "foundation/AddressPolicy.h"

namespace quill_ark::addresses
{

bool isAllowedSocketAddress (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", false, false);

    // Only the scheme differs from the http policy: wss is https's socket
    // and ws is http's, so the same host rules hold.
    if (scheme.equalsIgnoreCase ("wss"))
        return api::isAllowedAddress ("https" + address.substring (scheme.length()));

    if (scheme.equalsIgnoreCase ("ws"))
        return api::isAllowedAddress ("http" + address.substring (scheme.length()));

    return false;
}

juce::String escapePathSegment (const juce::String& text)
{
    juce::String escaped;
    const auto* utf8 = text.toRawUTF8();

    for (size_t i = 0; utf8[i] != 0; ++i)
    {
        const auto c = (unsigned char) utf8[i];

        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            escaped << (char) c;
        else if (c == '-')
            escaped << '-';
        else
            escaped << '%' << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return escaped;
}

} // namespace quill_ark::addresses
