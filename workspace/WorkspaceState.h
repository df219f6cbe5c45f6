#pragma once

#include "foundation/FileStamp.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quill_ark
{

/** The user's working material inside one plug-in instance: clips (context
    clips, generated stems and context mixdowns), audio references, the MIDI
    melody, the context range and key, two id counters and two flags.

    The processor owns exactly one, created empty, so the material survives
    closing and reopening the editor; it is never written into the host
    project and ends with the plug-in instance.

    A plain record with no behaviour of its own and no lock: it is read and
    changed on the message thread only. Worker jobs get copies of what they
    need (clip id, file, sample range) and post their answers back, where they
    are matched to a clip by id; a clip removed meanwhile is not found and the
    answer is dropped.
*/
struct WorkspaceState
{
    struct DroppedClip
    {
        /** Unique for the processor's life; 0 only for a failed-download record. */
        int id = 0;
        juce::File file;
        /** "Captured", "Audio file", "Imported", "DAW event", "Generated result",
            "Generated" or "Context mix"; empty for a failed-download record. */
        juce::String source;
        /** A short sentence for the user; empty until the first probe answers. */
        juce::String status;
        /** Samples of the file; the end is exclusive and −1 means the end of the file. */
        juce::int64 startSample = 0;
        juce::int64 endSample = -1;
        /** The range the clip was added with (the end −1: to the end of the
            file); each probe resolves it against the file as it is then. */
        juce::int64 askedStartSample = 0;
        juce::int64 askedEndSample = -1;
        double sampleRate = 0.0;
        double durationSeconds = 0.0;
        /** The range the probe resolved; trimming never leaves it. */
        juce::int64 sourceStartSample = 0;
        juce::int64 sourceEndSample = -1;
        /** The host-timeline position of sourceStartSample, taken at the probe. */
        double sourceStartSeconds = 0.0;
        /** Where the clip starts on the host timeline. */
        double startSeconds = 0.0;
        int channels = 0;
        int inspectionAttempts = 0;
        /** The file as the latest probe found it; once it changes, the file is
            probed again. */
        FileStamp probedFrom {};
        /** Set by a successful probe; cleared when the file, probed again
            after it changed, is gone, no longer audio or too short for the
            range. */
        bool ready = false;
        /** A generated stem or a context mixdown rather than a context clip. */
        bool generated = false;
        /** 0 to 11 once assigned, then never changed; −1 before. */
        int colorIndex = -1;
        /** A stem's uri, or "mixdown:" and the request id; empty for context clips. */
        juce::String tag;
        /** For a generated stem, the id under which the page asked for it. */
        juce::String setName;
    };

    struct AudioReference
    {
        int id = 0;
        juce::File file;
        double durationSeconds = 0.0;
        double sourceDurationSeconds = 0.0;
        /** 0 when the file is unreadable. */
        double sampleRate = 0.0;
        juce::int64 startSample = 0;
        /** −1 when the file is unreadable. */
        juce::int64 endSample = -1;
        /** The file as it was when measured; once it changes, it is measured
            again. */
        FileStamp measuredFrom {};
    };

    struct Melody
    {
        /** Empty means no melody. */
        juce::File path;
        /** The page's own settings, kept as the page sent them. */
        juce::var settings;
        /** Quarter notes per minute, 0 to 999; 0 means the host tempo applies. */
        double bpm = 0.0;
        /** Transposition, −24 to 24. */
        double semitones = 0.0;
    };

    struct ContextRange
    {
        double startSeconds = 0.0;
        double endSeconds = 0.0;
        /** Implies endSeconds > startSeconds; both are 0 when not set. */
        bool set = false;

        bool operator== (const ContextRange& other) const
        {
            return set == other.set && startSeconds == other.startSeconds && endSeconds == other.endSeconds;
        }
        bool operator!= (const ContextRange& other) const { return ! (*this == other); }
    };

    struct ContextKey
    {
        /** Empty, or a note name from "C" to "B" with sharps. */
        juce::String root;
        juce::String scale;
        /** Root and scale came from key detection rather than from the user. */
        bool estimated = false;
        /** A detection job is running. */
        bool detecting = false;
    };

    std::vector<DroppedClip> clips;
    std::vector<AudioReference> references;
    Melody melody;
    ContextRange contextRange;
    /** Never lowered, not even by a clear, so no id is reused. */
    int nextClipId = 1;
    int nextReferenceId = 1;
    ContextKey contextKey;
    /** The context clips changed since key detection last started. */
    bool clipsChanged = false;
    /** The startup-preset decision has been taken in this processor's life. */
    bool startupPresetOffered = false;
};

} // namespace quill_ark
