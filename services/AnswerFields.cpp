/*
 * Searches an answer place by place and returns the first text that is not empty; findUuid tries
 * one named object before it falls back on findField.
 */
#include "AnswerFields.h"

#include "foundation/JsonReading.h"

namespace quill_ark::answers
{

juce::String findField (const juce::var& answer, std::initializer_list<const char*> keys)
{
    if (auto text = api::getStringProperty (answer, keys); text.isNotEmpty())
        return text;

    // Envelopes come before keys: with keys "a" and "b", a "b" under "data" wins over an "a" under
    // "result".
    for (const auto* envelope : { "data", "dialog", "result" })
        if (auto text = api::getStringProperty (answer[envelope], keys); text.isNotEmpty())
            return text;

    return {};
}

juce::String findUuid (const juce::var& answer, const char* name, std::initializer_list<const char*> keys)
{
    if (auto text = api::getStringProperty (answer[name], { "uuid" }); text.isNotEmpty())
        return text;

    return findField (answer, keys);
}

} // namespace quill_ark::answers
