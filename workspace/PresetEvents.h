#pragma once

#include "page/PageView.h"
#include "services/StarterPresets.h"
#include "workspace/WorkspaceState.h"

namespace quill_ark
{

/** Starter presets in the workspace: the catalogue's state ("presetList"),
    loading a preset's files into the workspace ("loadPreset", reported by
    "presetLoad"), the one preset option ("presetOptions",
    "setPresetOptions"), refreshing the catalogue ("refreshPresets") and the
    offer of the default preset once per processor life ("startupPreset").

    It owns the window's StarterPresets; only their file fetch runs on its
    pool thread, and its answer is dropped once this object is gone or a
    newer load replaced it. Every member runs on the message thread. */
class PresetEvents
{
public:
    /** Where a loaded preset's parts go, in the order they are applied. */
    struct Targets
    {
        /** The payload's "root" and "scale" become the context key, as the user's choice. */
        std::function<void (const juce::var& payload)> setContextKey;
        /** Context audio files, added as context clips. */
        std::function<void (const juce::StringArray& paths)> addDroppedFiles;
        std::function<void (const juce::StringArray& paths)> setMelody;
        std::function<void (const juce::StringArray& paths, const juce::String& reason)> addDroppedReferences;
        /** Whether someone is signed in now. */
        std::function<bool()> isSignedIn;
    };

    PresetEvents (PageView& view, WorkspaceState& workspace, Targets targets);

    /** Registers "loadPreset", "setPresetOptions" and "refreshPresets". */
    void registerHandlers();

    /** Starts the first catalogue refresh; it fetches the default preset's
        files ahead when the option allows it and the startup offer is still
        to come. */
    void start();

    /** "loadPreset": takes the preset's files from the cache, fetches the
        missing ones, then applies key, context, melody and references in
        this order. A name that would leave the preset cache is dropped.
        A new load stops the previous one, which then never applies. */
    void loadPreset (const juce::var& payload);

    /** "setPresetOptions": stores "loadDefaultOnStartup" (absent: true) at
        once and sends "presetOptions". */
    void setPresetOptions (const juce::var& payload);

    /** Stops a preset load in progress and puts the load status back to
        "idle", sending "presetLoad" when it was anything else. For clearing
        the context. */
    void stopLoad();

    void sendPresetLoad();
    void sendPresetList();
    void sendPresetOptions();

    /** Emits "startupPreset" once per processor life (until the workspace is
        cleared), once the page has asked for its state (`stateRequested`)
        while someone is signed in, and only when the option allows it. */
    void offerStartupPreset (bool stateRequested);

    const juce::String& getLoadStatus() const noexcept { return loadStatus; }
    StarterPresets& getPresets() noexcept { return presets; }

private:
    void apply (const juce::var& payload, const juce::StringArray& context, const juce::StringArray& melody,
                const juce::StringArray& references);

    PageView& view;
    bool& startupPresetOffered;
    Targets targets;
    juce::String loadStatus { "idle" };

    /** Last, so it goes first: its destructor cancels the fetch whose
        answer would call back into this object. */
    StarterPresets presets;

    JUCE_DECLARE_NON_COPYABLE (PresetEvents)
};

} // namespace quill_ark
