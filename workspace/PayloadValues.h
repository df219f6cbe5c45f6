#pragma once

#include <juce_core/juce_core.h>

/** Reading the numbers of a page event's payload. Pure; any thread. */
namespace quill_ark::payload_values
{

/** The key's value when it is a finite number (an int or a double, not a
    bool or a text); otherwise the fallback, also when the payload is not an
    object. */
double number (const juce::var& payload, const juce::Identifier& key, double fallback);

/** The key's number cut toward zero to a 32-bit integer (out-of-range values
    are clamped); the fallback when it is not a finite number. */
int integer (const juce::var& payload, const juce::Identifier& key, int fallback);

} // namespace quill_ark::payload_values
