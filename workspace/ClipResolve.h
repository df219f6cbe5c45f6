#pragma once

#include "workspace/ClipProbe.h"
#include "workspace/WorkspaceState.h"

/** How one probe of a clip's file becomes the clip's facts. */
namespace quill_ark::clip_resolve
{

/** What the probe made of the clip. */
enum class Outcome
{
    missing,    ///< no file at the path (or a folder): waiting for it
    unreadable, ///< nothing reads it as audio
    outOfRange, ///< the range the clip was added with lies outside the file
    ready,      ///< ready, its crop kept (or none)
    cropLost    ///< ready, used whole: the file no longer reaches its crop
};

/** Applies the probe to the clip's record and says what it made of it.

    The clip's asked range is resolved against the file: an end of −1, or
    any end not after the start, means the end of the file, and both bounds
    are clipped to it. A clip resolved before keeps its crop, in seconds,
    where the file still reaches it (crop_refit::refitted); an uncropped one
    stays whole. A clip with a place on the timeline moves with its cut, as
    a crop moves it. A failed probe takes the clip's readiness away and
    leaves its ranges as they were, for the file's return; the status
    sentence says why. Any thread, on a clip of its own; pure. */
Outcome apply (WorkspaceState::DroppedClip& clip, const ClipProbe& probe);

} // namespace quill_ark::clip_resolve
