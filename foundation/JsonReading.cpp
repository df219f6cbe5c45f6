/*
 * Turns loosely typed JSON values into text, bounded integers and URLs. The object readers go
 * through var::getDynamicObject(), whose null result covers arrays as well as scalars, so one null
 * check is enough. getUrl() builds on getStringProperty(), which leaves it to isPlainValue() to
 * say which values may become text. No state is kept between calls.
 */
#include "JsonReading.h"

#include <cmath>

namespace quill_ark::api
{
namespace
{
bool isPlainValue (const juce::var& value)
{
    // var::toString() of an object or array gives "Object 0x..." or "[Array]",
    // which must never pass for a field's text.
    return ! (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray()
              || value.isMethod() || value.isBinaryData());
}
} // namespace

juce::String getStringProperty (const juce::var& value, std::initializer_list<const char*> keys)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return {};

    for (auto* key : keys)
    {
        const auto& property = object->getProperty (juce::Identifier (key));

        // Booleans pass this test, so a field holding true reads as "1".
        if (! isPlainValue (property))
            continue;

        const auto text = property.toString();

        if (text.isNotEmpty())
            return text;
    }

    return {};
}

bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

juce::int64 clampedInteger (const juce::var& value, juce::int64 fallback, juce::int64 lowest, juce::int64 highest)
{
    jassert (lowest <= highest);

    // Integers skip the conversion to double below, which would round values beyond 2^53.
    if (value.isInt() || value.isInt64() || value.isBool())
        return juce::jlimit (lowest, highest, (juce::int64) value);

    if (! (value.isDouble() || value.isString()))
        return fallback;

    // A text without digits converts to 0, not to the fallback, and is then held to the range like
    // any number.
    const auto number = (double) value;

    // NaN compares false with both bounds, so without this test it would reach the final cast.
    if (std::isnan (number))
        return fallback;

    // Compared as doubles before the conversion, which is only defined for
    // values inside the integer's range.
    if (number <= (double) lowest)
        return lowest;

    // For the largest int64, (double) highest rounds up to 2^63; with >= that value is caught too,
    // which the cast could not hold.
    if (number >= (double) highest)
        return highest;

    return (juce::int64) number;
}

juce::String getUrl (const Response& response, std::initializer_list<const char*> keys)
{
    const auto fromJson = getStringProperty (response.json, keys);

    if (fromJson.isNotEmpty())
        return fromJson;

    // Trimmed first, since surrounding whitespace would hide the quotes from unquoted().
    const auto bare = response.text.trim().unquoted();
    return bare.substring (0, 4).equalsIgnoreCase ("http") ? bare : juce::String();
}

juce::String describeKeys (const juce::var& value)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return "<not an object>";

    juce::StringArray names;
    for (auto& property : object->getProperties())
        names.add (property.name.toString());

    return names.joinIntoString (", ");
}

} // namespace quill_ark::api
