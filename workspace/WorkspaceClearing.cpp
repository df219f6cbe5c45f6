/*
 * Empties the workspace in two sizes: clearContext removes the clips that were not generated, with
 * the key and range that go with them, and clearWorkspace removes everything, calling clearContext
 * first. Both change the state before they send it, so the page is told of the emptied state. The
 * prompt draft and output sets are kept just as the page sent them, and handed back on request.
 */
#include "workspace/WorkspaceClearing.h"

#include "foundation/JsonReading.h"
#include "foundation/Log.h"

namespace quill_ark
{
namespace
{
// Each option may be left unset; calling an empty std::function would throw.
void call (const std::function<void()>& step)
{
    if (step)
        step();
}
} // namespace

WorkspaceClearing::WorkspaceClearing (PageView& v, WorkspaceState& w, juce::var& draft, juce::var& sets,
                                      ContextClips& c, AudioCache& a, Options o)
    : view (v), workspace (w), promptDraft (draft), outputSets (sets), clips (c), cache (a), options (std::move (o))
{
}

void WorkspaceClearing::registerHandlers()
{
    view.addListener ("clearClips", [this] (const juce::var&) { clearContext(); });
    view.addListener ("setPromptDraft", [this] (const juce::var& payload)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        promptDraft = payload;
    });
    view.addListener ("setOutputSets", [this] (const juce::var& payload)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        outputSets = payload;
    });
}

// A draft never set, or cleared, is not a JSON object, so nothing is sent.
void WorkspaceClearing::sendPromptDraft()
{
    if (api::isJsonObject (promptDraft))
        view.emit ("promptDraft", promptDraft);
}

void WorkspaceClearing::sendOutputSets()
{
    if (api::isJsonObject (outputSets))
        view.emit ("outputSets", outputSets);
}

void WorkspaceClearing::clearContext()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& list = workspace.clips;

    // Comes before the erase, which takes away the ids needed here.
    for (const auto& clip : list)
        if (! clip.generated)
            cache.forgetCachedAudio (clip.id);

    list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& c) { return ! c.generated; }), list.end());

    call (options.cancelPresetFetch);
    call (options.cancelKeyDetection);
    workspace.contextKey = {};
    workspace.contextRange = {};

    clips.sendClips();
    call (options.sendContextKey);
    clips.sendContextRange();
}

void WorkspaceClearing::clearWorkspace()
{
    // The message thread, or one that holds its lock: a VST3 host on Linux
    // builds the editor on its own thread, under that lock, before it hands
    // the plug-in its run loop.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    workspace.startupPresetOffered = false;

    // The preset flag above is reset even when there is nothing to clear; the events and resets
    // below are then skipped.
    if (workspace.clips.empty() && workspace.references.empty() && workspace.melody.path == juce::File()
        && ! api::isJsonObject (promptDraft) && ! api::isJsonObject (outputSets))
        return;

    if (log::isEnabled (log::info))
        log::write (log::info, "editor", "signed out: clearing the workspace");

    clearContext();

    // Only generated clips are left by now, as clearContext has dealt with the others.
    for (const auto& clip : workspace.clips)
    {
        cache.forgetCachedAudio (clip.id);
        cache.unmarkWarmed (clip.id);
    }

    workspace.clips.clear();
    workspace.references.clear();
    workspace.melody = {};
    promptDraft = juce::var();
    outputSets = juce::var();

    call (options.resetServices);
    call (options.cancelCapture);

    call (options.sendReferences);
    call (options.sendMelody);
    call (options.sendGenerationState);
    call (options.sendCaptureState);
}

} // namespace quill_ark
