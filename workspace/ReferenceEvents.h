#pragma once

#include "foundation/FileRecheck.h"
#include "foundation/JobQueue.h"
#include "page/PageView.h"
#include "workspace/FileDialogs.h"
#include "workspace/ReferenceMeasure.h"
#include "workspace/WorkspaceState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <set>

namespace quill_ark
{

/** The audio references a run takes as style examples: at most six, or one
    while a melody is set; a long file is cut to its middle 30 seconds. Adds
    them (from the "Add audio references" dialog, the reference drop zone and
    starter presets), trims, removes and clears them, and publishes them as
    "references".

    Every member runs on the message thread, the only thread that touches the
    workspace; a reference's header is read there, only from a regular file.
    A file whose length must be counted by decoding it (an Ogg stream, an
    MP3, a FLAC stream without a length) is counted first on a worker of
    its own, and added when its count is back.

    A reference whose file changes once added (rewritten, also with its size
    and times put back, replaced, or gone) is measured again on that worker
    once a FileRecheck tells of it, and the page is sent the list again: its
    length as the file has it now, a crop of the user's kept where the file
    still reaches it, and addresses that name the new version, so the page
    fetches its waveform again. */
class ReferenceEvents : public FileRecheck::Owner
{
public:
    static constexpr int limit = 6;
    static constexpr int limitWithMelody = 1;
    static constexpr double shortestSeconds = 1.95;
    static constexpr double longestUncutSeconds = reference_measure::longestUncutSeconds;
    static constexpr double cutSeconds = reference_measure::cutSeconds;

    ReferenceEvents (PageView& view, WorkspaceState& workspace, juce::AudioFormatManager& formats, FileDialogs& dialogs);

    /** Registers "importReferences", "removeReference", "trimReference" and
        "clearReferences". */
    void registerHandlers();

    /** Adds the files in order and reports once through "rejectedDrop"
        (zone "reference") with the first refusal: `reason` when the caller
        already has one, else "limit" or "melodyLimit", "format", "duplicate"
        or "tooShort". Sends "references" when any was added. A file whose
        length is not known yet is added, checked and reported the same way
        once it has been counted. */
    void addDroppedReferences (const juce::StringArray& paths, juce::String reason);

    /** Opens the "Add audio references" dialog, closing one still open; its
        answer (nothing, when cancelled) goes to addDroppedReferences. */
    void importReferences();

    /** "removeReference" {"id"}: sends "references" when one went. */
    void removeReference (const juce::var& payload);

    /** "trimReference" {"id", "startSeconds", "endSeconds"}: an end of 0
        means the file's end. An unknown id, an unreadable reference or an
        empty range change nothing; a range longer than longestUncutSeconds
        keeps its first cutSeconds (with a warning in the log). */
    void trimReference (const juce::var& payload);

    /** "clearReferences": empties the list; sends "references" when it was
        not empty. */
    void clearReferences();

    /** Emits "references" with every reference in list order. */
    void sendReferences();

    /** Empties the list without sending anything (for clearing the whole
        workspace, which sends its events itself). Ids are never reused. */
    void forget();

    /** Every reference, with the stamp of its file when measured. */
    void addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const override;

    /** Measures the reference again in the background, unless it was
        measured again since the look. */
    void fileChanged (const FileRecheck::Entry& was, const FileStamp& now) override;

private:
    PageView& view;
    std::vector<WorkspaceState::AudioReference>& references;
    int& nextReferenceId;
    const WorkspaceState::Melody& melody;
    juce::AudioFormatManager& formats;
    FileDialogs& dialogs;
    FileDialogSlot chooser;
    /** Counts the lengths of files dropped before they were known. */
    JobQueue lengths { "Quillark reference lengths" };

    /** addDroppedReferences; a file whose length is not known is counted in
        the background when `mayCount`, else taken as unreadable. */
    void addReferences (const juce::StringArray& paths, juce::String reason, bool mayCount);
    void countInBackground (const juce::File& file);

    /** Ids being measured again. */
    std::set<int> remeasuring;
    void remeasured (WorkspaceState::AudioReference now);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ReferenceEvents)
    JUCE_DECLARE_NON_COPYABLE (ReferenceEvents)
};

} // namespace quill_ark
