#pragma once

#include "page/AudioCache.h"
#include "page/PageView.h"
#include "workspace/ContextClips.h"
#include "workspace/WorkspaceState.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace quill_ark
{

/** The page's own values kept on the native side (the prompt draft and the
    output sets: "setPromptDraft", "setOutputSets", sent back on every full
    state push) and the two ways the workspace is emptied: clearContext
    ("clearClips") and clearWorkspace (whenever nobody is signed in).

    The editor owns one. Every member runs on the message thread. */
class WorkspaceClearing
{
public:
    /** The parts of a clear that other event groups own, called at their
        place in the order; any may be left empty. */
    struct Options
    {
        /** Stops a starter-preset fetch and sets the preset load status to
            idle, telling the page when it changed. */
        std::function<void()> cancelPresetFetch;

        /** Stops key detection without waiting for a running job. */
        std::function<void()> cancelKeyDetection;

        /** Resets the generation service and the stem downloader. */
        std::function<void()> resetServices;

        /** Cancels a running loop capture (its file goes) and clears the
            capture message. */
        std::function<void()> cancelCapture;

        /** Senders of "contextKey", "references", "melody", "generation"
            and "capture" (forced). */
        std::function<void()> sendContextKey, sendReferences, sendMelody, sendGenerationState, sendCaptureState;
    };

    WorkspaceClearing (PageView& view, WorkspaceState& workspace, juce::var& promptDraft, juce::var& outputSets,
                       ContextClips& clips, AudioCache& cache, Options options = {});

    /** Registers "clearClips", "setPromptDraft" and "setOutputSets". */
    void registerHandlers();

    /** "promptDraft" and "outputSets": the stored values, sent only when
        they are objects. */
    void sendPromptDraft();
    void sendOutputSets();

    /** Removes every context clip (generated clips stay), the context key
        and the context range, and stops what works on them; then sends
        "clips", "contextKey" and "contextRange". */
    void clearContext();

    /** Empties the workspace when nobody is signed in: clears the context,
        then every clip, reference, the melody, the prompt draft and output
        sets, resets the services and cancels a capture, and tells the page.
        The id counters keep counting. With nothing to clear it only forgets
        that the startup preset was offered, and sends nothing. */
    void clearWorkspace();

private:
    PageView& view;
    WorkspaceState& workspace;
    juce::var& promptDraft;
    juce::var& outputSets;
    ContextClips& clips;
    AudioCache& cache;
    Options options;

    JUCE_DECLARE_NON_COPYABLE (WorkspaceClearing)
};

} // namespace quill_ark
