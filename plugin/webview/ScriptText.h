#pragma once

#include <string>

/*  Script text the helper hands to the web view. Plain C++ with no framework,
    so the escaping is tested once for both sides.

    Outside text (event names, payloads, initialisation data) only ever enters
    a script as a string literal made by toStringLiteral, which yields pure
    ASCII: no quote, backslash, line terminator or markup can end the literal
    early, whatever the text holds.
*/
namespace quill_ark::script
{

/** A double-quoted script string literal holding the UTF-8 text. Every
    character outside printable ASCII, and the characters that matter to
    scripts or markup (quote, backslash, <, >, &), are written as \uXXXX
    escapes (surrogate pairs above U+FFFF). Bytes that are not valid UTF-8
    become U+FFFD. */
std::string toStringLiteral (const std::string& utf8);

/** The call that hands a native event to the page's listeners; the payload is
    JSON text, parsed by the page. */
std::string emitCall (const std::string& eventName, const std::string& payloadJson);

/** The bridge injected at document start: window.__JUCE__.backend and
    window.__JUCE__.initialisationData (parsed from the JSON text of an object
    whose values are one-element lists). Page events are posted as JSON text
    to the script message handler of the given name. */
std::string bridgeSource (const std::string& initialisationDataJson, const std::string& messageHandlerName);

} // namespace quill_ark::script
