#pragma once

#include "page/PageView.h"
#include "WindowSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quill_ark
{

/** The window's two layouts ("sideBySide" and "stacked"): sizing the editor
    for the chosen one, remembering the layout and each layout's size in
    "window.xml", the "setLayout" page event and the "layout" state.

    Every member runs on the message thread. */
class LayoutEvents
{
public:
    struct Limits
    {
        int minWidth, minHeight, defaultWidth, defaultHeight;
    };

    static constexpr int maxSize = 8192;

    /** "sideBySide" for exactly that name, "stacked" for anything else. */
    static juce::String normalise (const juce::String& name);
    static Limits limitsFor (const juce::String& layout);

    LayoutEvents (PageView& view, juce::AudioProcessorEditor& window, WindowSettings& settings);

    /** Registers "setLayout" with the view. */
    void registerHandlers();

    /** The stored layout, normalised (for the page's initialisation data). */
    juce::String storedLayout() const;

    /** Makes the layout current, stores it, sets the window's limits and
        size for it and sends "layout". */
    void applyLayout (const juce::String& name);

    /** Call from the window's resized(): once ready, stores the size under
        the current layout. */
    void windowResized();

    /** From now on sizes are stored (not during construction). */
    void setReady() noexcept { ready = true; }

    void sendLayout();

    const juce::String& getLayout() const noexcept { return layout; }

private:
    PageView& view;
    juce::AudioProcessorEditor& window;
    WindowSettings& settings;
    juce::String layout { "stacked" };
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (LayoutEvents)
};

} // namespace quill_ark
