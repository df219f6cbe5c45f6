#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::addresses
{

/** Whether a WebSocket address handed out by the service may be passed to
    the page: wss to any host, or ws to a loopback host; every other scheme
    (file:, http:, ...) is refused. Read by the same parser as every other
    address the client opens. Pure; any thread. */
bool isAllowedSocketAddress (const juce::String& address);

/** A text made safe to be one segment of a request path: bytes outside
    A-Z, a-z, 0-9 and "-" are percent-escaped, so a uuid passes unchanged and
    nothing else can add a segment or a query. Pure; any thread. */
juce::String escapePathSegment (const juce::String& text);

} // namespace quill_ark::addresses
