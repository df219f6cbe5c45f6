/*
 * Turns UTF-8 text into ASCII script literals and builds two scripts from them: the call that
 * delivers a native event and the bridge that receives it. toStringLiteral takes one code point at
 * a time from readCodePoint and writes it plain or as escapes; emitCall and bridgeSource pass
 * their arguments through it. The bridge has to be in the page before an emitted call runs, since
 * that call looks up window.__JUCE__.backend.
 */
#include "ScriptText.h"

#include <cstdint>

namespace quill_ark::script
{

namespace
{
    constexpr char32_t replacementCharacter = 0xfffd;

    /** Reads one code point at position, advancing it; invalid sequences
        (stray, overlong, surrogate, out of range or cut short) read as one
        replacement character per bad byte. */
    char32_t readCodePoint (const std::string& text, std::size_t& position)
    {
        // Unsigned, because where plain char is signed a byte such as 0xe2 would be negative and
        // pass the ASCII test below.
        const auto byte = [&] (std::size_t i) { return static_cast<unsigned char> (text[i]); };
        const auto lead = byte (position);

        if (lead < 0x80)
        {
            ++position;
            return lead;
        }

        int length = 0;
        char32_t value = 0;
        // The smallest value that needs this many bytes. A lower result is overlong: 0xc0 0x80
        // decodes to 0, under the minimum of 0x80.
        char32_t minimum = 0;

        if ((lead & 0xe0) == 0xc0)      { length = 2; value = lead & 0x1fu; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { length = 3; value = lead & 0x0fu; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { length = 4; value = lead & 0x07u; minimum = 0x10000; }
        else
        {
            ++position;
            return replacementCharacter;
        }

        if (position + static_cast<std::size_t> (length) > text.size())
        {
            ++position;
            return replacementCharacter;
        }

        for (int i = 1; i < length; ++i)
        {
            const auto continuation = byte (position + static_cast<std::size_t> (i));

            if ((continuation & 0xc0) != 0x80)
            {
                // Steps over the lead byte only, so the byte that broke the sequence is read again
                // as a possible lead: 0xe2 0x41 gives U+FFFD and then A.
                ++position;
                return replacementCharacter;
            }

            // Each continuation byte adds six bits: 0xe2 0x82 0xac grows from 0x2 to 0x82 to
            // 0x20ac.
            value = (value << 6) | (continuation & 0x3fu);
        }

        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        {
            ++position;
            return replacementCharacter;
        }

        position += static_cast<std::size_t> (length);
        return value;
    }

    void appendUnitEscape (std::string& out, std::uint32_t unit)
    {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u";

        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back (hex[(unit >> shift) & 0xfu]);
    }

    bool isPlainAscii (char32_t c)
    {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&'
            && c != '\'' && c != '`';
    }
}

std::string toStringLiteral (const std::string& utf8)
{
    std::string out;
    out.reserve (utf8.size() + 2);
    out.push_back ('"');

    for (std::size_t position = 0; position < utf8.size();)
    {
        const auto c = readCodePoint (utf8, position);

        if (isPlainAscii (c))
        {
            out.push_back (static_cast<char> (c));
        }
        else if (c < 0x10000)
        {
            appendUnitEscape (out, static_cast<std::uint32_t> (c));
        }
        else
        {
            // U+1F600 leaves the offset 0xf600, whose upper ten bits give 0xd83d and lower ten
            // 0xde00.
            const auto offset = static_cast<std::uint32_t> (c - 0x10000);
            appendUnitEscape (out, 0xd800u + (offset >> 10));
            appendUnitEscape (out, 0xdc00u + (offset & 0x3ffu));
        }
    }

    out.push_back ('"');
    return out;
}

std::string emitCall (const std::string& eventName, const std::string& payloadJson)
{
    // The payload is a string inside the script, not an object literal, so malformed JSON makes
    // JSON.parse throw in the page instead of running as code.
    return "window.__JUCE__.backend.emitByBackend(" + toStringLiteral (eventName) + ", "
         + toStringLiteral (payloadJson) + ");";
}

// The handler must be registered under this name and the data must be valid JSON; otherwise the
// script throws before it defines window.__JUCE__. A second injection returns early and keeps the
// existing listeners. Dispatch walks a copy of the listener list, so a listener may remove itself,
// and an error is rethrown from a timeout so that the remaining listeners still run.
std::string bridgeSource (const std::string& initialisationDataJson, const std::string& messageHandlerName)
{
    // Taken at injection time, before any page script runs, so a page cannot
    // swap the channel under the bridge.
    return R"JS((function () {
"use strict";
if (window.__JUCE__ !== undefined) return;
const channel = window.webkit.messageHandlers[)JS" + toStringLiteral (messageHandlerName) + R"JS(];
const post = channel.postMessage.bind (channel);
const listeners = new Map ();
let nextId = 0;
const backend = {
  addEventListener (eventId, fn) {
    const name = String (eventId);
    if (! listeners.has (name)) listeners.set (name, new Map ());
    const id = nextId++;
    listeners.get (name).set (id, fn);
    return [name, id];
  },
  removeEventListener (token) {
    if (! Array.isArray (token)) return;
    const list = listeners.get (token[0]);
    if (list === undefined) return;
    list.delete (token[1]);
    if (list.size === 0) listeners.delete (token[0]);
  },
  emitEvent (eventId, payload) {
    post (JSON.stringify ({ eventId: String (eventId), payload: payload === undefined ? null : payload }));
  },
  emitByBackend (eventId, payloadJson) {
    const list = listeners.get (String (eventId));
    if (list === undefined) return;
    const payload = JSON.parse (payloadJson);
    for (const fn of Array.from (list.values ())) {
      try { fn (payload); } catch (error) { setTimeout (() => { throw error; }); }
    }
  }
};
Object.defineProperty (window, "__JUCE__", {
  value: Object.freeze ({
    backend: Object.freeze (backend),
    initialisationData: Object.freeze (JSON.parse ()JS" + toStringLiteral (initialisationDataJson) + R"JS()) }),
  writable: false, configurable: false, enumerable: false });
}) ();
)JS";
}

} // namespace quill_ark::script
