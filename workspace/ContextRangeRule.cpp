/*
 * Decides which part of a context longer than longestSeconds is selected. The ready, non-generated
 * clips are reduced to an origin and a length; the stored range is shifted to be relative to that
 * origin, clamped, and shifted back to absolute seconds when returned. Nothing is kept between
 * calls.
 */
#include "workspace/ContextRangeRule.h"

#include <algorithm>
#include <cmath>

namespace quill_ark::context_range
{
namespace
{
struct Timeline
{
    double origin = 0.0;
    double duration = 0.0;
};

bool counts (const WorkspaceState::DroppedClip& clip)
{
    return clip.ready && ! clip.generated;
}

Timeline timelineOf (const std::vector<WorkspaceState::DroppedClip>& clips)
{
    Timeline timeline;
    bool any = false;

    // The origin must be final before lengths are measured from it, hence two passes.
    for (const auto& clip : clips)
    {
        if (! counts (clip))
            continue;

        timeline.origin = any ? std::min (timeline.origin, clip.startSeconds) : clip.startSeconds;
        any = true;
    }

    for (const auto& clip : clips)
        if (counts (clip))
            timeline.duration = std::max (timeline.duration,
                                          clip.startSeconds - timeline.origin + std::max (0.0, clip.durationSeconds));

    return timeline;
}

/** The range from `start` to `end` seconds after the origin; none when it
    covers the whole timeline. */
WorkspaceState::ContextRange span (double start, double end, const Timeline& timeline)
{
    if (start <= 0.0 && end >= timeline.duration)
        return {};

    return { timeline.origin + start, timeline.origin + end, true };
}
} // namespace

WorkspaceState::ContextRange fitted (const std::vector<WorkspaceState::DroppedClip>& clips,
                                     const WorkspaceState::ContextRange& range)
{
    const auto timeline = timelineOf (clips);

    // No clip that counts, or only zero-length ones: there is nothing to fit against, so the
    // stored range survives.
    if (! (timeline.duration > 0.0))
        return range;

    if (timeline.duration <= longestSeconds)
        return {};

    if (range.set)
    {
        const auto start = std::clamp (range.startSeconds - timeline.origin, 0.0, timeline.duration);
        const auto end = std::clamp (range.endSeconds - timeline.origin, start, timeline.duration);

        if (end > start)
        {
            const auto moved = std::abs (timeline.origin + start - range.startSeconds) > toleranceSeconds
                               || std::abs (timeline.origin + end - range.endSeconds) > toleranceSeconds;

            // Returning the stored values untouched keeps differences within the tolerance from
            // rewriting the range.
            if (! moved)
                return range;

            // A range reaching past both ends clamps to the whole timeline, which span reports as
            // unset, so it falls through to the middle minute.
            if (const auto pulled = span (start, end, timeline); pulled.set)
                return pulled;
        }
    }

    // For 95.5 seconds: 35.5 / 2 = 17.75, rounded to 17.8, giving 17.8 to 77.8 after the origin.
    const auto middle = std::round ((timeline.duration - longestSeconds) / 2.0 * 10.0) / 10.0;
    return span (middle, middle + longestSeconds, timeline);
}

} // namespace quill_ark::context_range
