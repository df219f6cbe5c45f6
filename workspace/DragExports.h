#pragma once

#include "InstanceExportFolder.h"
#include "WorkspaceState.h"

#include "services/KeptDownloads.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace quill_ark
{

/** One generated file moved into the kept-stems folder by the drag (or
    reveal) under way: where it was and where it is now, so a drag the host
    refuses can put it back. */
struct PendingExport
{
    int clipId = 0;
    /** The clip's tag (the stem's uri): its kept-downloads key. */
    juce::String tag;
    /** Where the file was before the move (the downloader's copy). */
    juce::File staged;
    /** Where it is now. */
    juce::File kept;
};

/** Turns the workspace's clips into files on disk that hold exactly the
    audio the user means, for drags, reveals and uploads.

    The editor owns one, over the processor's workspace and export folder
    and its own audio formats. Message thread only, synchronously: a range
    copy blocks the caller for as long as it takes. */
class DragExports
{
public:
    DragExports (WorkspaceState& workspace, juce::AudioFormatManager& formats, InstanceExportFolder& folder);

    /** This instance's folder in the user's private drag-export folder
        (created when missing); empty when it is refused (a link, another
        user's). What is written there goes when the instance ends. */
    juce::File getDragExportDirectory() const;

    /** Samples [start, end) of `source` as a file for this instance's own
        use, such as a reference made of a dropped host region (see
        range_export::materialise, which also writes a run's upload copies
        on its preparation worker): the source itself when the whole file is wanted under its own name, else
        a WAV copy in this instance's folder, which goes with the instance.
        Empty when there is none. */
    juce::File materialiseRange (const juce::File& source, juce::int64 start, juce::int64 end, const juce::String& name);

    /** The file that carries a ready clip's audio for a drag or a reveal,
        or an empty File.

        A context clip gives its trimmed range, written (when it is not the
        whole source under its own name) into the drag-export folder itself:
        a file handed out stays there for good, since a host may use it in
        place. A generated clip already kept (the kept-downloads index names
        an existing file for its tag) points at the kept file, and a fresh
        download it supersedes is deleted when it lies in the downloader's
        folder. Otherwise the file moves into the kept-stems folder (a
        subfolder per set), under the cleaned name (else its own) with the
        extension "wav", numbered " (2)", " (3)" ... when another file has
        that name, and cut before the number where it would pass a file
        name's 255 bytes (the set's folder too);
        the move is recorded in the index and appended to pendingExports. A
        move that fails is logged and the clip's own file is handed out
        instead. */
    juce::File materialiseForDrag (WorkspaceState::DroppedClip& clip, const juce::String& name);

    /** The full paths of the files of drag items ({"id", "name"}), in item
        order, each once (compared case-sensitively); items naming no clip,
        or one that cannot be written, are left out. */
    juce::StringArray materialiseDragItems (const juce::Array<juce::var>& items);

    /** Takes the moves made since the last take, leaving none. */
    std::vector<PendingExport> takePendingExports();

    /** The moves made since the last take, oldest first. */
    std::vector<PendingExport> pendingExports;

private:
    juce::File keepStem (WorkspaceState::DroppedClip& clip, const juce::String& name);

    WorkspaceState& workspace;
    juce::AudioFormatManager& formats;
    InstanceExportFolder& folder;
    /** A drag looks its stem up in memory, never in the file. */
    KeptDownloads::Holder keptDownloads;

    JUCE_DECLARE_NON_COPYABLE (DragExports)
};

} // namespace quill_ark
