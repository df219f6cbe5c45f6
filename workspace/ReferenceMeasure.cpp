/*
 * Turns an audio file into a reference: measure reads its length and rate and applies defaultCut,
 * and measuredAgain merges such a fresh reading with the reference it replaces. Positions are
 * samples at the file's own rate, so they mean nothing without that rate.
 */
#include "workspace/ReferenceMeasure.h"
#include "workspace/RegularFile.h"

#include "foundation/FileStamp.h"
#include "foundation/StoppableReading.h"

#include <cmath>

namespace quill_ark::reference_measure
{

// A 200 s file at 44100 Hz has 170 s too many: 170 * 5 = 850, over 10 gives a start of 85 s, so
// samples 3,748,500 to 5,071,500. The minimum keeps rounding from passing the file's end.
crop_refit::Offsets defaultCut (juce::int64 length, double rate)
{
    if ((double) length / rate <= longestUncutSeconds)
        return { 0, length };

    // Half the excess, rounded to a tenth of a second.
    const auto startSeconds = std::round (((double) length / rate - cutSeconds) * 5.0) / 10.0;
    const auto start = std::llround (startSeconds * rate);
    return { start, std::min<juce::int64> (start + std::llround (rate * cutSeconds), length) };
}

WorkspaceState::AudioReference measure (const juce::File& file, juce::AudioFormatManager& formats)
{
    WorkspaceState::AudioReference r;
    r.file = file;
    // Taken before the file is read: one changed while it is read no
    // longer matches, and is measured again.
    r.measuredFrom = file_stamp::of (file);

    if (! isRegularFile (file))
        return r;

    const auto reader = openStoppableReader (formats, file);

    if (reader == nullptr || reader->sampleRate <= 0.0)
        return r;

    const auto rate = reader->sampleRate;
    const auto n = reader->lengthInSamples;
    const auto cut = defaultCut (n, rate);
    r.startSample = cut.start;
    r.endSample = cut.end;
    r.durationSeconds = (double) (cut.end - cut.start) / rate;
    r.sourceDurationSeconds = (double) n / rate;
    r.sampleRate = rate;
    return r;
}

WorkspaceState::AudioReference measuredAgain (const WorkspaceState::AudioReference& was, WorkspaceState::AudioReference now)
{
    now.id = was.id;

    if (was.sampleRate <= 0.0 || now.sampleRate <= 0.0)
        return now;

    const crop_refit::Offsets crop { was.startSample, was.endSample };

    // No flag tells a user's crop from the default one, so the default is worked out again from
    // the old length and compared. A user's crop that equals it is treated as the default.
    if (crop == defaultCut (std::llround (was.sourceDurationSeconds * was.sampleRate), was.sampleRate))
        return now;

    const auto length = std::llround (now.sourceDurationSeconds * now.sampleRate);

    if (const auto kept = crop_refit::refitted (crop, was.sampleRate, length, now.sampleRate))
    {
        now.startSample = kept->start;
        now.endSample = kept->end;
        now.durationSeconds = (double) (kept->end - kept->start) / now.sampleRate;
    }

    return now;
}

} // namespace quill_ark::reference_measure
