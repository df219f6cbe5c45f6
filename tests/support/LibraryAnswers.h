#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::testing
{

/** A history run ("uuid" "run-1") of `count` loose stem records as the
    service lists them: "uuid" "s<i>", "uri" "stem://<i>/<random>.wav", a
    waveform address and a display name. */
inline juce::var historyRunOfStems (int count)
{
    juce::Array<juce::var> records;

    for (int i = 0; i < count; ++i)
    {
        auto* record = new juce::DynamicObject();
        record->setProperty ("uuid", "s" + juce::String (i));
        record->setProperty ("uri", "stem://" + juce::String (i) + "/" + juce::Uuid().toDashedString() + ".wav");
        record->setProperty ("waveformUri", "waveform://" + juce::String (i) + ".json");
        record->setProperty ("displayName", "Stem " + juce::String (i));
        records.add (juce::var (record));
    }

    auto* run = new juce::DynamicObject();
    run->setProperty ("uuid", "run-1");
    run->setProperty ("items", records);
    return juce::var (run);
}

} // namespace quill_ark::testing
