#pragma once

#include "services/GenerationRecords.h"
#include "workspace/RangeExport.h"
#include "workspace/WorkspaceState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

namespace quill_ark
{

/** Turns the page's "generate" payload and the workspace into the request
    the generation service uploads and sends: context clips cut to the
    context range, trimmed references, the melody rendered to audio. The
    workspace is read on the message thread (prepare); the range copies are
    written and the melody rendered on a worker (writeUploads, renderMelody),
    so a long source never holds the message thread. */
namespace generation_assembly
{
    /** Writes samples [start, end) of a source into a folder, with a format
        manager of the calling thread's own, as range_export::copy does with
        an empty name: the source itself when that is all of it, else the
        copy, or why there is none. */
    using RangeCopier = std::function<range_export::Copy (juce::AudioFormatManager& formats, const juce::File& folder,
                                                          const juce::File& source, juce::int64 start, juce::int64 end)>;

    /** Where the upload files come from: the drag-export operations. */
    struct Materials
    {
        /** A generated clip's file as a drag hands it out (it may move the
            file and change the clip); empty name. Message thread. */
        std::function<juce::File (WorkspaceState::DroppedClip& clip, const juce::String& name)> forDrag;
        /** Writes the range copies; range_export::copy when empty.
            The preparation worker. */
        RangeCopier range;
        /** The folder the range copies and the melody audio are written to
            (this instance's own); empty when refused. Message thread. */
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

    /** A clip, reference or melody a run cannot go without that could not
        be prepared: the run is not sent. */
    struct Refusal
    {
        /** "Context clip", "reference" or "melody", for the log. */
        juce::String what;
        int id = -1;
        /** The clip's, reference's or melody's own file. */
        juce::File source;
        /** For the melody: gone (its file no longer there, or no longer a
            file), notWritten (its audio had nowhere to go) or unreadable
            (not rendered). */
        range_export::Failure failure = range_export::Failure::none;
        /** What failed, for the log. */
        juce::String detail;
        /** The melody, not a clip or reference, could not be prepared:
            `source` is its MIDI file. */
        bool melody = false;
    };

    /** What "melody": true asks for of the workspace's melody. */
    struct MelodyPlan
    {
        std::optional<MelodyUpload> upload;
        /** Set when the melody cannot go: its file is gone, or the export
            folder does not take its audio. */
        std::optional<Refusal> refusal;
    };

    /** What "melody": true asks for, when the workspace has a melody: its
        upload, when its file is there and the export folder takes the
        target (an old target is deleted), or else why the run cannot go
        (the page shows that melody: a run never goes without it). Sets the
        request's melody name and transposition whenever the page asks for
        the melody. Nothing without a melody, or when the page does not ask
        for it. Message thread. */
    MelodyPlan planMelody (const juce::var& payload, const WorkspaceState& workspace, const Materials& materials,
                           GenerationRequest& request);

    /** Renders the melody into its target; false (and no target left) when
        that fails or the thread's job is stopped. Any thread: a JobQueue
        worker in the plug-in. */
    bool renderMelody (const MelodyUpload& upload);

    /** One file a run uploads, as the workspace named it: a file that goes
        as it is, or a range of a source still to be copied. */
    struct Upload
    {
        /** The clip's or reference's id. */
        int id = -1;
        /** The clip's or reference's own file: the copy's source. */
        juce::File source;
        /** Whether samples [first, last) of the source go as a copy (a last
            at or before the first: to the file's end)... */
        bool copy = false;
        /** ... or else this file as it is. */
        juce::File file;
        juce::int64 first = 0, last = 0;
        /** Context clips only: where the audio starts in the context and
            its length (seconds). */
        double startTime = 0.0, duration = 0.0;
    };

    /** What the page shows for a refusal: a sentence naming the file (its
        name as it reads, file_names::readable) and why, saying nothing was
        sent or charged. Pure. */
    juce::String refusalMessage (const Refusal& refusal);

    /** The code the page looks its own words up by, in its
        "generate.errors." group: "materialGone", "materialUnreadable",
        "materialEmpty", "materialNotWritten", "melodyGone",
        "melodyNotWritten" or "melodyNotRendered". Pure. */
    juce::String refusalCode (const Refusal& refusal);

    /** The refused file's name as refusalMessage shows it. Pure. */
    juce::String refusalFileName (const Refusal& refusal);

    /** A run as the message thread takes it from the workspace: its
        settings, what it uploads, where copies go and the melody to render.
        Written on a worker from here on. */
    struct Prepared
    {
        /** Settings and melody name; writeUploads fills its context and
            references, the worker its melody. */
        GenerationRequest request;
        std::vector<Upload> context, references;
        /** How many context clips and references the page named; -1 when
            it sent no list. */
        int contextNamed = -1, referencesNamed = -1;
        /** This instance's folder for the copies and the mix; empty when
            refused. */
        juce::File folder;
        std::optional<MelodyUpload> melody;
        /** Set by prepare when the melody cannot go, by writeUploads when a
            clip or reference could not be prepared and by writeMelody when
            the melody could not be rendered: the run must not be sent. */
        std::optional<Refusal> refusal;
    };

    /** Settings, the context clips and references to upload (those that are
        missing, not held or outside the range logged and left out, category
        "gen"), the export folder and the melody planned, or the melody's
        refusal (planMelody). Writes no audio: a
        generated clip's file is only handed out as a drag hands it (the one
        change to the workspace, where that moves the file). Message thread. */
    Prepared prepare (const juce::var& payload, WorkspaceState& workspace, const Materials& materials);

    /** Makes the range copies in list order (with `copier`, or
        range_export::copy when empty) and fills the request's context and
        references with the files to upload. The first clip or reference
        that cannot be prepared (its file gone, unreadable, or its copy not
        written) is logged and set as the refusal, and nothing more is
        written: a run never goes without material the user put in. Leaves
        the rest out once the thread's work is asked to stop. Any thread:
        the preparation worker in the plug-in; `formats` is that thread's
        own. */
    void writeUploads (Prepared& prepared, const RangeCopier& copier, juce::AudioFormatManager& formats);

    /** Renders the planned melody, if any, and names it in the request. A
        melody the user put in that is gone by now or cannot be rendered
        (its file no longer MIDI, the rendering not written) is logged and
        set as the refusal: the run is not sent without it. Nothing is set once the thread's work
        is asked to stop. Any thread: the preparation worker in the plug-in. */
    void writeMelody (Prepared& prepared);
} // namespace generation_assembly

} // namespace quill_ark
