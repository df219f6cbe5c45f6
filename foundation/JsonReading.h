#pragma once

#include "ApiResponse.h"

#include <initializer_list>

namespace quill_ark::api
{

/** The text of the first key whose value is a non-empty string or a number
    (as its decimal text); "" when none. Missing keys, null, objects and arrays
    are skipped. Keys compare exactly. Pure; any thread. */
juce::String getStringProperty (const juce::var& value, std::initializer_list<const char*> keys);

/** Whether the value is a JSON object with properties to read. juce::var
    counts an array as an object too, and an array has no properties: a
    reader that takes var::isObject() for this and then asks for the
    DynamicObject gets none. Pure; any thread. */
bool isJsonObject (const juce::var& value);

/** A number from outside the process (an answer, a page event) as a whole
    number held to [lowest, highest]: an integer as it is, a double or a
    numeric text cut to its whole part as juce::var converts, so that no
    value (1e300, -1e300, a text of digits) is ever converted out of range.
    `fallback` (returned as given) for NaN and for what holds no number:
    void, objects, arrays. Pure; any thread. */
juce::int64 clampedInteger (const juce::var& value, juce::int64 fallback, juce::int64 lowest, juce::int64 highest);

/** A URL from an answer: the first usable key of its JSON, else its body as a
    bare (optionally quoted) address; "" unless it starts with "http". Pure;
    any thread. */
juce::String getUrl (const Response& response, std::initializer_list<const char*> keys);

/** The property names of an object joined with ", " (never their values), or
    "<not an object>". Pure; any thread. */
juce::String describeKeys (const juce::var& value);

} // namespace quill_ark::api
