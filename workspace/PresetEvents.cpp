/*
 * Turns page events into preset loads and reports their progress back to the page. A load resolves
 * names to local paths, fetches the files that are missing, and hands the paths to the targets
 * only once nothing is left to fetch. `loadStatus` is shared by loading, stopping and reporting,
 * so each change to it is followed by a send. Catalogue changes take a separate path: the presets'
 * change callback sends the list again.
 */
#include "workspace/PresetEvents.h"

#include "foundation/Log.h"

namespace quill_ark
{
namespace
{
using Failure = StarterPresets::Failure;

const char* statusOf (Failure failure)
{
    switch (failure)
    {
        case Failure::unreachable: return "unreachable";
        case Failure::failed: return "failed";
        case Failure::none: break;
    }

    // A fetch that ended without failure reads as "idle", the same text as before any load.
    return "idle";
}

/** The local paths of one part of a preset. Names that could leave the
    preset cache are dropped; the ones not on disk yet join `toFetch`. */
juce::StringArray localPaths (const juce::var& names, juce::StringArray& toFetch)
{
    juce::StringArray paths;

    // A part that is absent or not an array gives no paths, so a preset may leave parts out.
    if (const auto* list = names.getArray())
    {
        for (const auto& entry : *list)
        {
            const auto name = entry.toString();
            const auto file = StarterPresets::fileFor (name);

            if (file == juce::File())
                continue;

            // The path is listed even when the file is not on disk yet, because `apply` waits for
            // the fetch of `toFetch`.
            paths.add (file.getFullPathName());

            if (! file.existsAsFile())
                toFetch.add (name);
        }
    }

    return paths;
}
} // namespace

// The offer flag is a reference into the workspace state, which must outlive this object; a later
// PresetEvents on the same state sees an offer already made.
PresetEvents::PresetEvents (PageView& v, WorkspaceState& workspace, Targets t)
    : view (v), startupPresetOffered (workspace.startupPresetOffered), targets (std::move (t))
{
    presets.onChange = [this] { sendPresetList(); };
}

void PresetEvents::registerHandlers()
{
    view.addListener ("loadPreset", [this] (const juce::var& payload) { loadPreset (payload); });
    view.addListener ("setPresetOptions", [this] (const juce::var& payload) { setPresetOptions (payload); });
    view.addListener ("refreshPresets", [this] (const juce::var&) { presets.refresh (false); });
}

void PresetEvents::start()
{
    presets.refresh (presets::loadsDefaultOnStartup() && ! startupPresetOffered);
}

void PresetEvents::loadPreset (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::StringArray toFetch;
    const auto context = localPaths (payload["context"], toFetch);
    const auto melody = localPaths (payload["melody"], toFetch);
    const auto references = localPaths (payload["references"], toFetch);

    // This comes before the cache check, so a load served wholly from disk also drops an older
    // fetch, which would otherwise apply its preset over this one.
    presets.cancelFetch();

    if (toFetch.isEmpty())
    {
        loadStatus = "idle";
        sendPresetLoad();
        apply (payload, context, melody, references);
        return;
    }

    loadStatus = "loading";
    sendPresetLoad();

    // The fetch's answer is dropped once it is cancelled: by a newer load,
    // by stopLoad, or by the presets' destructor as this object goes.
    presets.fetch (toFetch, [this, payload, context, melody, references] (Failure outcome)
    {
        loadStatus = statusOf (outcome);
        sendPresetLoad();

        // A failed fetch applies nothing, not even the parts already on disk, so the workspace
        // never gets half a preset.
        if (outcome == Failure::none)
            apply (payload, context, melody, references);
        else if (log::isEnabled (log::warn))
            log::write (log::warn, "presets", juce::String ("preset files could not be fetched: ") + statusOf (outcome));
    });
}

void PresetEvents::apply (const juce::var& payload, const juce::StringArray& context, const juce::StringArray& melody,
                          const juce::StringArray& references)
{
    // Each target is optional, and an unset one skips its step without stopping the rest.
    if (targets.setContextKey)
        targets.setContextKey (payload);

    if (targets.addDroppedFiles)
        targets.addDroppedFiles (context);

    if (targets.setMelody)
        targets.setMelody (melody);

    if (targets.addDroppedReferences)
        targets.addDroppedReferences (references, {});
}

void PresetEvents::stopLoad()
{
    JUCE_ASSERT_MESSAGE_THREAD
    presets.cancelFetch();

    // With nothing in progress the page is sent nothing; a status left by a failed load is cleared
    // too.
    if (loadStatus != "idle")
    {
        loadStatus = "idle";
        sendPresetLoad();
    }
}

void PresetEvents::setPresetOptions (const juce::var& payload)
{
    const bool load = payload.getProperty (presets::loadDefaultOnStartupKey, true);

    if (! presets::setLoadsDefaultOnStartup (load) && log::isEnabled (log::warn))
        log::write (log::warn, "presets", "could not save the preset options");

    // Sent even when saving failed, and read afresh rather than echoed from `load`.
    sendPresetOptions();
}

void PresetEvents::sendPresetLoad()
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("status", loadStatus);
    view.emit ("presetLoad", juce::var (payload));
}

void PresetEvents::sendPresetList()
{
    const char* status = "ready";

    // The order matters: a refresh under way hides an earlier failure, and a failure hides a
    // catalogue still held, though the list is sent along in every case.
    if (presets.busy)
        status = "loading";
    else if (presets.failure == Failure::unreachable)
        status = "unreachable";
    else if (presets.failure == Failure::failed)
        status = "failed";
    else if (presets.catalogue.isVoid())
        status = "loading";

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("status", status);
    payload->setProperty ("list", presets.catalogue);
    view.emit ("presetList", juce::var (payload));
}

void PresetEvents::sendPresetOptions()
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty (presets::loadDefaultOnStartupKey, presets::loadsDefaultOnStartup());
    view.emit ("presetOptions", juce::var (payload));
}

void PresetEvents::offerStartupPreset (bool stateRequested)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (startupPresetOffered || ! stateRequested)
        return;

    if (targets.isSignedIn == nullptr || ! targets.isSignedIn())
        return;

    // Set before the option is looked at, so an offer withheld by the option is used up as well:
    // turning the option on later does not bring it back.
    startupPresetOffered = true;
    if (presets::loadsDefaultOnStartup())
        view.emit ("startupPreset", juce::var (new juce::DynamicObject()));
}

} // namespace quill_ark
