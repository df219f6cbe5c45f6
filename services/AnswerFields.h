#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace quill_ark::answers
{

/** The text of the first of the keys with a non-empty value, looked for at
    the top level of an answer, then under its "data", then "dialog", then
    "result"; "" when none has one. Services whose answers wrap their fields
    in one of those envelopes read them with this. Pure; any thread. */
juce::String findField (const juce::var& answer, std::initializer_list<const char*> keys);

/** The "uuid" inside the answer's property `name` (for example
    "session"."uuid") when it is not empty, else findField with the keys.
    Pure; any thread. */
juce::String findUuid (const juce::var& answer, const char* name, std::initializer_list<const char*> keys);

} // namespace quill_ark::answers
