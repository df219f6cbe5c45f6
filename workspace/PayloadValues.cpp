/*
 * Reads one numeric property out of a page payload, with `integer` built on `number` so both
 * refuse the same values.
 */
#include "workspace/PayloadValues.h"

#include <cmath>
#include <limits>

namespace quill_ark::payload_values
{

double number (const juce::var& payload, const juce::Identifier& key, double fallback)
{
    const auto* object = payload.getDynamicObject();

    if (object == nullptr || ! object->hasProperty (key))
        return fallback;

    const auto& value = object->getProperty (key);

    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return fallback;

    const auto n = (double) value;
    return std::isfinite (n) ? n : fallback;
}

int integer (const juce::var& payload, const juce::Identifier& key, int fallback)
{
    // NaN can mark a refusal here because `number` never returns a property that isn't finite.
    const auto n = number (payload, key, std::numeric_limits<double>::quiet_NaN());

    if (std::isnan (n))
        return fallback;

    // Clamping happens before the cast, which would be undefined out of range: -2.7 gives -2, 3e9
    // gives 2147483647.
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                               std::trunc (n));
}

} // namespace quill_ark::payload_values
