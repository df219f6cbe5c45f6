#include "AddressPolicy.h"
#include "ApiSettings.h"
#include "Utf8Text.h"

#include <curl/curl.h>

namespace quill_ark::api
{
namespace
{
struct ParsedAddress
{
    juce::String scheme, host, port;
    bool ok = false;
};

juce::String takePart (CURLU* handle, CURLUPart part, unsigned int flags)
{
    char* value = nullptr;

    if (curl_url_get (handle, part, &value, flags) != CURLUE_OK || value == nullptr)
        return {};

    const auto text = utf8::fromCString (value);
    curl_free (value);
    return text;
}

/** Whether the text itself names a host after "scheme://". The parser
    below reads "https:///host" and "https:/host" as "https://host"; an
    address written without a host is refused rather than guessed at. */
bool writesAHost (const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf (":", false, false);

    if (! rest.startsWith ("//"))
        return false;

    const auto first = rest[2];
    return first != 0 && first != '/' && first != '\\' && first != '?' && first != '#';
}

ParsedAddress parse (const juce::String& address)
{
    ParsedAddress result;

    if (! writesAHost (address))
        return result;

    auto* handle = curl_url();

    if (handle == nullptr)
        return result;

    // No scheme guessing and no spaces: an address the transfer would read
    // differently from this check must not pass it.
    if (curl_url_set (handle, CURLUPART_URL, address.toRawUTF8(), 0) == CURLUE_OK)
    {
        result.scheme = takePart (handle, CURLUPART_SCHEME, 0).toLowerCase();
        result.host = takePart (handle, CURLUPART_HOST, 0).toLowerCase();
        result.port = takePart (handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        result.ok = result.scheme.isNotEmpty() && result.host.isNotEmpty();
    }

    curl_url_cleanup (handle);
    return result;
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}
} // namespace

bool isAllowedAddress (const juce::String& address)
{
    const auto parsed = parse (address);

    if (! parsed.ok)
        return false;

    return parsed.scheme == "https" || (parsed.scheme == "http" && isLoopbackHost (parsed.host));
}

juce::String originOf (const juce::String& address)
{
    const auto parsed = parse (address);

    if (! parsed.ok)
        return {};

    return parsed.scheme + "://" + parsed.host + ":" + parsed.port;
}

bool isApiOrigin (const juce::String& address)
{
    const auto origin = originOf (address);
    return origin.isNotEmpty() && origin == originOf (getApiOrigin());
}

bool isBrowserAddress (const juce::String& address)
{
    const auto trimmed = address.trimStart();
    return trimmed.startsWithIgnoreCase ("https://") && isAllowedAddress (trimmed);
}

} // namespace quill_ark::api
