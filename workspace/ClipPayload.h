#pragma once

#include "foundation/FileStamp.h"
#include "workspace/WorkspaceState.h"

#include <functional>

/** How the context clips are shown to the page: their colour slots, their
    addresses and the "clips" event's payload. Message thread (they read the
    workspace). */
namespace quill_ark::clip_payload
{

constexpr int colourSlots = 12;

/** Gives every context clip without a colour the least used slot among the
    context clips that have one (the lowest slot on a tie), in list order, so
    a clip coloured here counts for the ones after it. Generated clips take no
    slot, and a slot once given never changes. */
void assignColours (std::vector<WorkspaceState::DroppedClip>& clips);

/** The bytes the clip adds to an upload: the file's size (0 when it does not
    exist) scaled by the used share of the probed range, truncated. */
juce::int64 uploadBytes (const WorkspaceState::DroppedClip& clip);

/** The address of the clip's whole probed range once it is ready, naming
    the version of its file (`file`, its stamp now) so that the page fetches
    again once the file changed; otherwise empty. */
juce::String sourceAudioUrlFor (const WorkspaceState::DroppedClip& clip, const FileStamp& file);

/** The address of a clip's cached audio, or empty while it has none; it
    may carry a query of its own. */
using AudioUrlFor = std::function<juce::String (const WorkspaceState::DroppedClip&)>;

/** One clip as the "clips" event lists it, given its audio address. */
juce::var describe (const WorkspaceState::DroppedClip& clip, juce::String audioUrl);

/** The "clips" event's payload: {"clips": [every context clip, in order]}. */
juce::var clipsEvent (const std::vector<WorkspaceState::DroppedClip>& clips, const AudioUrlFor& audioUrlFor);

} // namespace quill_ark::clip_payload
