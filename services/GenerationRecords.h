#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quill_ark
{

/** What the workspace asks the generation service to run: the prompt
    settings chosen on the page and the audio files to upload. A plain value;
    copies share nothing. */
struct GenerationRequest
{
    /** One context clip's audio and where it sits in the context. */
    struct ContextClip
    {
        int id = 0;              ///< the workspace clip the file was made from; not sent
        juce::File file;         ///< the audio to upload
        double duration = 0.0;   ///< seconds
        double startTime = 0.0;  ///< seconds
    };

    juce::String promptMode;
    juce::String requestId;
    /** Empty when the workspace submits; a generate run sets it on its own
        copy to the session it opened or reused. */
    juce::String sessionUuid;
    juce::Array<ContextClip> context;
    double contextDuration = 0.0;
    juce::Array<juce::File> references;
    /** The melody rendered as audio; the empty File when there is none. */
    juce::File melody;
    juce::String melodyName;
    /** Semitones; sent rounded to the nearest integer, halves to even. */
    double transpose = 0.0;
    double bpm = 0.0;
    juce::String timeSignature;
    juce::String key;
    juce::String genre;
    juce::String chatText;
    /** Sent as the Accept-Language header when not empty. */
    juce::String language;
    std::optional<int> variations;
    std::optional<juce::StringArray> instruments;
    std::optional<int> stemsCount;

    bool hasMelody() const { return melody.getFullPathName().isNotEmpty(); }
};

/** What the generation service last knew about a request. A plain value. */
struct GenerationState
{
    enum Phase : int
    {
        idle = 0,
        submitting = 1,
        accepted = 2,
        failed = 3
    };

    /** The identifiers the API gave a run. */
    struct Dialog
    {
        juce::String uuid;         ///< the dialog turn
        juce::String requestUuid;  ///< the API's id of the user request
        juce::String sessionUuid;  ///< the API session the run belongs to
    };

    Phase phase = idle;
    juce::String requestId;
    /** Set only while accepted. */
    juce::String websocketUrl;
    Dialog dialog;
    /** The progress text while submitting, a sentence for the user when
        failed, otherwise empty. */
    juce::String message;
    /** The status of a refused user request (0 when unanswered), 402 for the
        balance refusal before sending; 0 otherwise. */
    int httpStatus = 0;
    /** The name of the melody the run sends with it, from submitting on;
        empty for a run without one. */
    juce::String melodyName;
};

/** The name of the melody the request sends (GenerationState::melodyName):
    its melody's name when it has rendered melody audio, else empty. Any
    thread. */
juce::String sentMelodyName (const GenerationRequest& request);

/** The page's name of a phase ("idle", "submitting", "accepted", "failed");
    "idle" for any other value. Any thread. */
juce::String phaseStatusText (int phase);

/** The name of a phase in log lines; "?" for a value outside the table
    (failed has a line of its own). Any thread. */
juce::String phaseLogText (int phase);

/** The run object reported when nothing could be read back:
    {"uuid": requestUuid, "dialogUuid": uuid, "items": []}. Any thread. */
juce::var emptyRun (const GenerationState::Dialog& dialog);

} // namespace quill_ark
