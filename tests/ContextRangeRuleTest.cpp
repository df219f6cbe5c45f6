/*
 * Checks the rule that fits a stored context range to the clips on the timeline, by running one
 * table through context_range::fitted. As the cases show, the ready, non-generated clips must span
 * more than a minute for a range to be kept or made. A range that is missing, covers them all or
 * selects none of them becomes their middle minute. With no ready clip at all, the stored range is
 * left alone.
 */
#include "workspace/ContextRangeRule.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using Range = WorkspaceState::ContextRange;

// The defaults describe a clip that counts towards the rule: ready and not generated.
WorkspaceState::DroppedClip clip (double startSeconds, double durationSeconds, bool ready = true, bool generated = false)
{
    WorkspaceState::DroppedClip c;
    c.startSeconds = startSeconds;
    c.durationSeconds = durationSeconds;
    c.ready = ready;
    c.generated = generated;
    return c;
}

const Range unset {};

Range range (double start, double end)
{
    return { start, end, true };
}
} // namespace

TEST (ContextRangeRule, HoldsTheRangeToTheReadyContextClips)
{
    struct Case
    {
        const char* name;
        std::vector<WorkspaceState::DroppedClip> clips;
        Range stored, expected;
    };
    // The middle minute starts at the clips' origin plus half of what exceeds 60 s: 75 s from 100
    // leave 15 s over, so it runs from 107.5 to 167.5. Overlapping clips count by their span, not
    // their sum: the five uncropped ones span 600 s, which gives 270 to 330.
    const Case cases[] = {
        { "75 s unset gets the middle minute after the origin", { clip (100, 75) }, unset, range (107.5, 167.5) },
        { "50 s with a range loses it", { clip (0, 50) }, range (5, 40), unset },
        { "50 s unset stays unset", { clip (0, 50) }, unset, unset },
        { "exactly a minute has no range", { clip (0, 60) }, range (10, 40), unset },
        { "a range on the whole timeline gives the middle minute", { clip (0, 90) }, range (-5, 200), range (15, 75) },
        { "a range from the start past the clips gives the middle minute", { clip (0, 90) }, range (0, 95),
          range (15, 75) },
        { "a range that selects nothing gets the middle minute", { clip (0, 90) }, range (95, 99), range (15, 75) },
        { "a range within 0.05 s of the clips stays", { clip (0, 90) }, range (10.04, 70), range (10.04, 70) },
        { "a range partly past the end is pulled onto the clips", { clip (0, 90) }, range (20, 95), range (20, 90) },
        { "a range partly before the origin is pulled onto the clips", { clip (30, 90) }, range (20, 80),
          range (30, 80) },
        // Four short clips and a ten-minute file cropped to its last tenth of
        // a second (a clip without a place keeps its start).
        { "a crop that leaves ten seconds drops the range",
          { clip (0, 10), clip (0, 8), clip (0, 5), clip (0, 3), clip (0, 0.1) }, range (270, 330), unset },
        { "the same file uncropped gets the middle minute",
          { clip (0, 10), clip (0, 8), clip (0, 5), clip (0, 3), clip (0, 600) }, unset, range (270, 330) },
        { "clips not ready yet count for nothing", { clip (0, 10), clip (0, 600, false) }, range (270, 330), unset },
        { "generated clips count for nothing", { clip (0, 10), clip (0, 600, true, true) }, range (270, 330), unset },
        { "without a ready clip the range stays", { clip (0, 600, false) }, range (1, 2), range (1, 2) },
        { "without any clip the range stays", {}, range (1, 2), range (1, 2) },
    };

    for (const auto& c : cases)
    {
        const auto fitted = context_range::fitted (c.clips, c.stored);
        EXPECT_EQ (fitted.set, c.expected.set) << c.name;
        // The times are compared for unset results too, so a dropped range has to come back
        // without its old start and end.
        EXPECT_NEAR (fitted.startSeconds, c.expected.startSeconds, 1e-9) << c.name;
        EXPECT_NEAR (fitted.endSeconds, c.expected.endSeconds, 1e-9) << c.name;
        // What the rule gives, it keeps.
        EXPECT_TRUE (context_range::fitted (c.clips, fitted) == fitted) << c.name;
    }
}

} // namespace quill_ark
