/*
 * Turns the page's payload into a list of usable zones, compares that list with the kinds already
 * laid out, and maps a kind to its destination. The functions share no state; the kind string
 * links them.
 */
#include "DropZoneLayout.h"

namespace quill_ark::drop_zones
{

std::vector<Reported> read (const juce::var& payload)
{
    std::vector<Reported> zones;
    const auto* entries = payload.getProperty ("zones", {}).getArray();

    if (entries == nullptr)
        return zones;

    for (const auto& entry : *entries)
    {
        const juce::Rectangle<int> bounds ((int) entry.getProperty ("x", 0), (int) entry.getProperty ("y", 0),
                                           (int) entry.getProperty ("width", 0), (int) entry.getProperty ("height", 0));

        if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
            continue;

        // An unknown kind is kept as written here, and routeFor later sends it to the context.
        const auto kind = entry.getProperty ("kind", "context").toString();
        zones.push_back ({ bounds, kind });
    }

    return zones;
}

bool sameLayout (const juce::StringArray& currentKinds, const std::vector<Reported>& reported)
{
    // Comparing counts first matters because StringArray gives an empty string, not an error, for
    // an index past its end.
    if ((size_t) currentKinds.size() != reported.size())
        return false;

    for (size_t i = 0; i < reported.size(); ++i)
        if (currentKinds[(int) i] != reported[i].kind)
            return false;

    return true;
}

Route routeFor (const juce::String& kind)
{
    if (kind == "reference")
        return Route::reference;

    if (kind == "melody")
        return Route::melody;

    return Route::context;
}

} // namespace quill_ark::drop_zones
