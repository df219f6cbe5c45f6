#pragma once

#include "plugin/AudioCache.h"
#include "workspace/WorkspaceState.h"

/** How the context clips are shown to the page: their colour slots, their
    addresses and the "clips" event's payload. Message thread (they read the
    editor's audio cache and the workspace). */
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

/** The address of the clip's cached audio once a warm-up has finished for a
    ready clip; otherwise empty. */
juce::String audioUrlFor (const AudioCache& cache, const WorkspaceState::DroppedClip& clip);

/** The address of the clip's whole probed range once it is ready; otherwise empty. */
juce::String sourceAudioUrlFor (const WorkspaceState::DroppedClip& clip);

/** One clip as the "clips" event lists it. */
juce::var describe (const AudioCache& cache, const WorkspaceState::DroppedClip& clip);

/** The "clips" event's payload: {"clips": [every context clip, in order]}. */
juce::var clipsEvent (const AudioCache& cache, const std::vector<WorkspaceState::DroppedClip>& clips);

} // namespace quill_ark::clip_payload
