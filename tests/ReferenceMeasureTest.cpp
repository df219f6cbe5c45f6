/*
 * Checks what becomes of a reference's crop when its file is measured again, by giving
 * reference_measure::measuredAgain an old and a new reading and comparing the result. A crop that
 * differs from the default cut is carried over in seconds as far as the file reaches, and
 * otherwise the default cut of the new length applies.
 */
#include "workspace/ReferenceMeasure.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using Reference = WorkspaceState::AudioReference;

/** A reference of `samples` at `rate`, cropped to start..end (its default
    cut when both are 0). */
Reference reference (juce::int64 samples, double rate, juce::int64 start = 0, juce::int64 end = 0)
{
    Reference r;
    r.id = 3;
    r.sampleRate = rate;
    r.sourceDurationSeconds = (double) samples / rate;
    // An explicit crop counts only when its end lies after its start; otherwise the default cut is
    // used, as for a newly added file.
    const auto cut = end > start ? crop_refit::Offsets { start, end } : reference_measure::defaultCut (samples, rate);
    r.startSample = cut.start;
    r.endSample = cut.end;
    r.durationSeconds = (double) (cut.end - cut.start) / rate;
    return r;
}

TEST (ReferenceMeasure, AReferenceMeasuredAgainKeepsACropOfTheUsersWhereTheFileStillReachesIt)
{
    Reference unreadable;
    unreadable.id = 3;

    struct Case
    {
        const char* name;
        Reference was, now;
        juce::int64 start, end;
    };

    // A middle cut moves with the length: 480000 samples are 60 s, so the middle 30 s run from 15
    // s to 45 s, or 120000 to 360000. At a new rate the seconds are kept: 1 s to 3 s is 8000 to
    // 24000 at 8 kHz and 16000 to 48000 at 16 kHz.
    const std::vector<Case> cases {
        { "whole, now longer: whole", reference (80000, 8000.0), reference (160000, 8000.0), 0, 160000 },
        { "its middle, now longer: the new middle", reference (360000, 8000.0), reference (480000, 8000.0), 120000, 360000 },
        { "cropped, now shorter: to the new end", reference (80000, 8000.0, 8000, 24000), reference (16000, 8000.0), 8000, 16000 },
        { "cropped past the new end: the default", reference (80000, 8000.0, 40000, 64000), reference (32000, 8000.0), 0, 32000 },
        { "cropped, now at another rate", reference (80000, 8000.0, 8000, 24000), reference (160000, 16000.0), 16000, 48000 },
        { "unreadable, now audio: the default", unreadable, reference (40000, 8000.0), 0, 40000 },
        { "cropped, no longer audio", reference (80000, 8000.0, 8000, 24000), unreadable, 0, -1 },
    };

    for (const auto& c : cases)
    {
        auto now = c.now;
        // The new reading gets another id, so the 3 expected below can only come from the old
        // reference.
        now.id = 0;
        const auto again = reference_measure::measuredAgain (c.was, now);
        EXPECT_EQ (again.id, 3) << c.name;
        EXPECT_EQ (again.startSample, c.start) << c.name;
        EXPECT_EQ (again.endSample, c.end) << c.name;
        EXPECT_EQ (again.sourceDurationSeconds, c.now.sourceDurationSeconds) << c.name;
        EXPECT_DOUBLE_EQ (again.durationSeconds, again.sampleRate > 0.0 ? (double) (c.end - c.start) / again.sampleRate : 0.0)
            << c.name;
    }
}

} // namespace
} // namespace quill_ark
