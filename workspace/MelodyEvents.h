#pragma once

#include "foundation/FileRecheck.h"
#include "page/PageView.h"
#include "workspace/FileDialogs.h"
#include "workspace/WorkspaceState.h"

namespace quill_ark
{

/** Whether the workspace has a melody: its path names a regular file. A
    melody whose file went away (or became something else) counts as none.
    Message thread. */
bool melodyIsPresent (const WorkspaceState::Melody& melody);

/** The workspace's one MIDI melody: adopting a file (from the "Add a MIDI
    melody" dialog, a drop zone, a finished melody capture or a starter
    preset, all through setMelody), removing it, the page's tempo and
    transposition, and the "melody" event.

    A melody whose file changes while it is shown (rewritten, also with its
    size and times put back, or replaced) is sent again once a FileRecheck
    tells of it, under addresses that name the new version, so the page
    reads its notes and plays it anew; one whose file is gone is taken off
    the page (forgetIfGone).

    Every member runs on the message thread, the only thread that touches the
    workspace. */
class MelodyEvents : public FileRecheck::Owner
{
public:
    /** `hostTempo` gives the host's tempo in bpm (0 or less when unknown). */
    MelodyEvents (PageView& view, WorkspaceState& workspace, std::function<double()> hostTempo, FileDialogs& dialogs);

    /** Registers "importMelody", "removeMelody" and "setMelodySettings". */
    void registerHandlers();

    /** Adopts the first path with a MIDI extension when it reads as a MIDI
        file with at least one sounding note; otherwise refuses with
        "format", "tooLarge" (over midi_reading::maxFileBytes), "notMidi",
        "noNotes" or "tooManyNotes" (over midi_reading::maxNotes) and keeps
        the current melody. Later
        MIDI paths are never looked at. Reports through "rejectedDrop" (zone
        "melody"), a refusal naming the refused file (the first path, when
        none has a MIDI extension); an adopted file sends "melody" first. */
    void setMelody (const juce::StringArray& paths);

    /** Opens the "Add a MIDI melody" dialog, closing one still open. */
    void importMelody();

    /** Forgets the melody (the file stays) and sends "melody". */
    void removeMelody();

    /** Stores the page's settings and adjustment (bpm 0..999, semitones
        -24..24) and sends "melody"; ignored without a melody. */
    void setMelodySettings (const juce::var& payload);

    /** Emits "melody": {} without a melody, else {"melody": {...}}. */
    void sendMelody();

    /** The tempo the melody plays at: its own, else the host's, else 120. */
    double melodyBpm() const;

    /** Empties the melody without sending anything (for clearing the whole
        workspace, which sends its events itself). */
    void forget();

    /** Forgets a melody whose file is gone (moved, deleted, or no longer a
        regular file; see melodyIsPresent) and sends "melody", so the page
        stops showing it as loaded; true when it did. A melody still there,
        or none, is left as it is. */
    bool forgetIfGone();

    /** The melody's file, with its stamp when the page was last sent it. */
    void addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const override;

    /** Sends the melody again, or forgets it when its file is gone, unless
        it was sent or changed since the look. */
    void fileChanged (const FileRecheck::Entry& was, const FileStamp& now) override;

private:
    PageView& view;
    WorkspaceState::Melody& melody;
    std::function<double()> hostTempo;
    FileDialogs& dialogs;
    FileDialogSlot chooser;

    /** The melody's file when "melody" last went out. */
    FileStamp sentFrom;

    JUCE_DECLARE_NON_COPYABLE (MelodyEvents)
};

namespace melody_address
{
/** The path's 64-bit text hash (h = h * 101 + code point, wrapping) in
    lower-case hexadecimal without leading zeros. Any thread. */
juce::String pathHash (const juce::File& file);

/** A number × 100 rounded to the nearest integer, halves to even. */
juce::int64 hundredths (double value);
} // namespace melody_address

} // namespace quill_ark
