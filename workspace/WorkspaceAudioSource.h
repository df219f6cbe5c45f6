#pragma once

#include "page/WorkspaceAudio.h"
#include "workspace/WorkspaceState.h"

#include <functional>

namespace quill_ark
{

/** The resource routes' view of the processor's workspace: clips and
    references by id (the first with that id), the melody's file, and the
    melody's preview. Message thread, as the routes are; the preview's
    rendering runs on any. */
class WorkspaceAudioSource final : public WorkspaceAudio
{
public:
    /** melodyTempo gives the quarter notes per minute the melody plays at. */
    WorkspaceAudioSource (const WorkspaceState& workspace, std::function<double()> melodyTempo);

    std::optional<Clip> findClip (int id) const override;
    std::optional<Reference> findReference (int id) const override;
    juce::File melodyFile() const override;

    /** At most five minutes, not padded; keyed by the file's path and
        stamp (FileStamp), the tempo and the transposition. */
    MelodyPreview melodyPreview() const override;

    static constexpr double longestMelodySeconds = 300.0;

private:
    const WorkspaceState& workspace;
    std::function<double()> melodyTempo;
};

} // namespace quill_ark
