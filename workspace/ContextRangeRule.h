#pragma once

#include "workspace/WorkspaceState.h"

#include <vector>

namespace quill_ark::context_range
{

/** The longest Context a run takes, and how far a stored range may lie from
    where the clips put it before it is moved, in seconds. */
constexpr double longestSeconds = 60.0;
constexpr double toleranceSeconds = 0.05;

/** The range the ready context clips call for, given the stored one. The
    clips lie on a timeline from the earliest ready clip's start (the origin)
    to the latest ready clip's end; with none ready, the range stays as it
    is. A Context of a minute or less has no range. A longer one keeps a
    range that selects part of it, pulled onto the clips when it reaches
    past them by more than the tolerance; a range that selects nothing, or
    none at all, becomes the middle minute (its start rounded to a tenth of
    a second). A range that would cover the whole timeline is no range.
    Any thread; pure. */
WorkspaceState::ContextRange fitted (const std::vector<WorkspaceState::DroppedClip>& clips,
                                     const WorkspaceState::ContextRange& range);

} // namespace quill_ark::context_range
