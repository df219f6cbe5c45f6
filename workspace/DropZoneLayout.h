#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace quill_ark
{

/** The drop areas the page reports, and where a drop on each one goes. */
namespace drop_zones
{
    /** One area as the page reported it, in the editor's points. */
    struct Reported
    {
        juce::Rectangle<int> bounds;
        juce::String kind;
    };

    /** Where the material dropped on a zone goes. Kinds other than
        "reference" and "melody" go to the context. */
    enum class Route
    {
        context,
        reference,
        melody
    };

    /** The areas of a "dropZones" payload ({"zones": [...]}), in order:
        entries whose width or height is not above 0 are left out, a missing
        "kind" reads "context", a missing or non-array "zones" is empty. */
    std::vector<Reported> read (const juce::var& payload);

    /** Whether zones of these kinds, in this order, can simply move to the
        reported areas (same count, same kind at every position). */
    bool sameLayout (const juce::StringArray& currentKinds, const std::vector<Reported>& reported);

    /** The route of a kind (compared exactly). */
    Route routeFor (const juce::String& kind);
}

} // namespace quill_ark
