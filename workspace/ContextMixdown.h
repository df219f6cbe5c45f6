#pragma once

#include "services/GenerationRecords.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

namespace quill_ark
{

/** The context mix: a request's context clips summed into one WAV file, so
    the page can play the context a run was made from next to its results.
    Pure steps over files; the editor adds the written file as a clip.
    Message thread in the plug-in, any thread in tests. */
namespace context_mixdown
{
    /** The mix held whole in memory, zero where no clip plays. */
    struct Mix
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        /** The earliest start time of the request's clips: where sample 0 sits. */
        double origin = 0.0;
    };

    /** A written mix file and where it sits on the timeline. */
    struct Written
    {
        juce::File file;
        double origin = 0.0;
    };

    /** Longest mix made, in seconds of audio: a duration beyond it is refused
        rather than allocating without bound. */
    constexpr double longestSeconds = 3600.0;

    /** "context-mixdown-<request id>.wav" in the folder. The id comes from the
        page, so it is used only when it is 1 to 64 of A-Z a-z 0-9 . _ -;
        any other id is replaced by the hexadecimal 64-bit hash of its text.
        An empty File when the result would not lie directly inside the folder. */
    juce::File fileFor (const juce::File& exportFolder, const juce::String& requestId);

    /** Sums the clips at gain 1 over contextDuration seconds from the
        earliest start time. The rate is that of the first clip that opens,
        the channel count the largest; a mono clip feeds every channel; a clip
        at another rate (0.5 Hz or more apart) is placed by nearest-sample
        lookup. Files that are not regular or do not open are skipped with a
        log line. Nothing when the duration is not above 0, no clip opens or
        the mix would be longer than longestSeconds. The mix buffer and one
        read buffer are the only sample memory it allocates. */
    std::optional<Mix> mix (const juce::Array<GenerationRequest::ContextClip>& clips, double contextDuration,
                            juce::AudioFormatManager& formats);

    /** Writes the mix as a 24-bit WAV to the target, deleting what was there
        first. False, leaving no file, when the target is a folder or cannot
        be written. */
    bool write (const Mix& mix, const juce::File& target);

    /** The whole step for one request: mixes its context over its duration
        and writes fileFor (exportFolder, requestId). Nothing when no mix is
        made or written. Logs the written file at info under "gen". */
    std::optional<Written> make (const GenerationRequest& request, const juce::File& exportFolder,
                                 juce::AudioFormatManager& formats);
} // namespace context_mixdown

} // namespace quill_ark
