#include "LayoutEvents.h"

#include "foundation/Log.h"

namespace quill_ark
{
namespace
{
/** A stored size: below the minimum it is raised to it; missing,
    unparsable or beyond the largest window, the default. */
int storedSize (const WindowSettings& settings, const juce::String& key, int minimum, int fallback)
{
    const auto value = settings.getInt (key, fallback);

    if (value > LayoutEvents::maxSize)
        return fallback;

    return juce::jmax (value, minimum);
}
} // namespace

juce::String LayoutEvents::normalise (const juce::String& name)
{
    return name == "sideBySide" ? "sideBySide" : "stacked";
}

LayoutEvents::Limits LayoutEvents::limitsFor (const juce::String& name)
{
    if (normalise (name) == "sideBySide")
        return { 1280, 715, 1360, 800 };

    return { 760, 800, 760, 800 };
}

LayoutEvents::LayoutEvents (PageView& v, juce::AudioProcessorEditor& w, WindowSettings& s)
    : view (v), window (w), settings (s)
{
}

void LayoutEvents::registerHandlers()
{
    view.addListener ("setLayout", [this] (const juce::var& payload)
    {
        applyLayout (payload.getProperty ("layout", juce::var()).toString());
    });
}

juce::String LayoutEvents::storedLayout() const
{
    return normalise (settings.getValue ("layout"));
}

void LayoutEvents::applyLayout (const juce::String& name)
{
    const auto normalised = normalise (name);
    const auto limits = limitsFor (normalised);
    const auto width = storedSize (settings, normalised + "Width", limits.minWidth, limits.defaultWidth);
    const auto height = storedSize (settings, normalised + "Height", limits.minHeight, limits.defaultHeight);

    layout = normalised;

    // The stored layout applied as the editor is built is recorded already
    // (or is the default); an editor a host builds and never shows writes
    // nothing into the user's settings.
    if (ready)
        settings.setValue ("layout", layout);

    window.setResizeLimits (limits.minWidth, limits.minHeight, maxSize, maxSize);

    window.setSize (width, height);

    if (log::isEnabled (log::Level::info))
        log::write (log::Level::info, "editor",
                    "layout " + layout + " at " + juce::String (width) + "x" + juce::String (height));

    sendLayout();
}

void LayoutEvents::windowResized()
{
    if (! ready)
        return;

    settings.setValue (layout + "Width", juce::String (window.getWidth()));
    settings.setValue (layout + "Height", juce::String (window.getHeight()));
}

void LayoutEvents::sendLayout()
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("layout", layout);
    view.emit ("layout", juce::var (payload));
}

} // namespace quill_ark
