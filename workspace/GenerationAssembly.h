#pragma once

#include "services/GenerationRecords.h"
#include "workspace/WorkspaceState.h"

#include <functional>
#include <optional>

namespace quill_ark
{

/** Turns the page's "generate" payload and the workspace into the request
    the generation service uploads and sends: context clips cut to the
    context range, trimmed references, the melody rendered to audio. The
    clips and references are written on the calling thread (the message
    thread in the plug-in); the melody may be rendered on another. */
namespace generation_assembly
{
    /** Where the upload files come from: the drag-export operations. */
    struct Materials
    {
        /** A clip's used range as a file (its own file when untrimmed);
            empty name. */
        std::function<juce::File (WorkspaceState::DroppedClip& clip, const juce::String& name)> forDrag;
        /** Samples [start, end) of a file as a file (the file itself when
            that is all of it); empty name. */
        std::function<juce::File (const juce::File& source, juce::int64 start, juce::int64 end, const juce::String& name)> range;
        /** The folder the melody audio is written to. */
        std::function<juce::File()> exportFolder;
        /** The tempo the workspace melody plays at (its own, else the
            host's, else 120). */
        std::function<double()> melodyBpm;
    };

    /** What to upload of one "context" element of the payload. */
    struct ClipPlan
    {
        enum Kind
        {
            missing,  ///< no ready clip of that id
            outside,  ///< no overlap with the context range
            whole,    ///< the clip's used range, as it is
            cut       ///< samples [first, last) of the clip's file
        };

        Kind kind = missing;
        int id = -1;
        /** The clip's index in the workspace when not missing. */
        size_t index = 0;
        juce::int64 first = 0, last = 0;
        /** Where the uploaded audio starts in the context, and its length (seconds). */
        double startTime = 0.0, duration = 0.0;
    };

    /** Plans one element {"id", "startTime"}: the ready clip of that id,
        placed at "startTime" (else at its own timeline position) and cut to
        the workspace's context range when one is set. Pure. */
    ClipPlan planContextClip (const WorkspaceState& workspace, const juce::var& element);

    /** The settings the payload carries: every key but "context",
        "references" and "melody". Text keys read any plain value as text
        (objects and lists as empty), numbers read leniently, and the
        optional keys are set only when present (null counts). Pure. */
    GenerationRequest settingsOf (const juce::var& payload);

    /** "melody-" + lower-case hex of the full path's 64-bit text hash + "-upload.wav". */
    juce::String melodyUploadName (const juce::String& fullPath);

    /** The longest context a run covers (the page sends none longer): the
        melody that goes with a run is never rendered longer. */
    constexpr double longestContextSeconds = 60.05;

    /** The melody audio a run uploads, before it is rendered. */
    struct MelodyUpload
    {
        juce::File midi, target;
        double bpm = 0.0, semitones = 0.0;
        /** The length asked for: the context duration (at most
            longestContextSeconds) when padded, else the melody's own 300 s
            at the most. */
        double seconds = 0.0;
        bool padded = false;
    };

    /** What "melody": true asks for, when the workspace's melody file is
        there and the export folder takes the target (an old target is
        deleted); sets the request's melody name and transposition whenever
        the page asks for the melody. Message thread. */
    std::optional<MelodyUpload> planMelody (const juce::var& payload, const WorkspaceState& workspace,
                                           const Materials& materials, GenerationRequest& request);

    /** Renders the melody into its target; false (and no target left) when
        that fails or the thread's job is stopped. Any thread: a JobQueue
        worker in the plug-in. */
    bool renderMelody (const MelodyUpload& upload);

    /** A request with everything written but its melody, and the melody to
        render for it. */
    struct Prepared
    {
        GenerationRequest request;
        std::optional<MelodyUpload> melody;
    };

    /** Settings, context clips and references, each item that fails logged
        and left out (category "gen"), and the melody planned. The workspace
        changes only where the drag export moves a generated clip's file.
        Message thread. */
    Prepared prepare (const juce::var& payload, WorkspaceState& workspace, const Materials& materials);
} // namespace generation_assembly

} // namespace quill_ark
