#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::api
{

/** Whether the client may open this address at all: https to any host, or
    plain http to a loopback host (127.0.0.1, ::1, localhost). Every other
    scheme (file:, ftp:, data:, ...), anything that does not parse as an
    absolute address and an address that names no host right after
    "scheme://" (such as "https:///path") are refused. The address is read by the same parser the
    transfers use, so what is checked is what is opened. Pure; any thread. */
bool isAllowedAddress (const juce::String& address);

/** Whether an address may be handed to the user's browser: https only
    (after leading blanks), and allowed by isAllowedAddress. Pure; any
    thread. */
bool isBrowserAddress (const juce::String& address);

/** Scheme, lower-case host and port (the scheme's default when none is
    written) of an address, e.g. "https://api.example.org:443"; empty when it
    does not parse. Pure; any thread. */
juce::String originOf (const juce::String& address);

/** Whether the address belongs to the REST API's own origin, the only one
    that may receive the session's tokens. Any thread. */
bool isApiOrigin (const juce::String& address);

} // namespace quill_ark::api
