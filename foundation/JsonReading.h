#pragma once

#include "ApiResponse.h"

#include <initializer_list>

namespace quill_ark::api
{

/** The text of the first key whose value is a non-empty string or a number
    (as its decimal text); "" when none. Missing keys, null, objects and arrays
    are skipped. Keys compare exactly. Pure; any thread. */
juce::String getStringProperty (const juce::var& value, std::initializer_list<const char*> keys);

/** A URL from an answer: the first usable key of its JSON, else its body as a
    bare (optionally quoted) address; "" unless it starts with "http". Pure;
    any thread. */
juce::String getUrl (const Response& response, std::initializer_list<const char*> keys);

/** The property names of an object joined with ", " (never their values), or
    "<not an object>". Pure; any thread. */
juce::String describeKeys (const juce::var& value);

} // namespace quill_ark::api
