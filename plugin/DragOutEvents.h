#pragma once

#include "DragBackend.h"
#include "ExternalDragHotspot.h"
#include "page/PageView.h"

#include "workspace/DragExports.h"

namespace quill_ark
{

/** Dragging results out of the plug-in: the page reports its drag grips
    ("dragHandles"), an invisible hotspot lies over each one, and a drag from
    a hotspot writes the grip's items to files, drags them out with the drag
    backend and, when the drag ends, keeps them (and reports the export to
    the service) or, when the target refused them, puts the stems it moved
    into the Music folder back. Sends "externalDrag" and "dragHandleClick".

    One drag at a time: a drag keeps the list of the moves it made itself
    until its target answered (up to its time-out after the release), and a
    drag started meanwhile is refused with a reason the page shows.

    The editor owns one; its hotspots are children of the editor. Every
    member runs on the message thread. */
class DragOutEvents
{
public:
    struct Options
    {
        /** Reports the exported items to the service (the export log). */
        std::function<void (const juce::Array<juce::var>& items)> logExports;

        /** Where kept stems go; folders emptied by a rollback are removed up
            to it, never it. Empty: the Music folder's "Quillark". */
        juce::File keptStemsRoot;

        /** Starts the drags. Empty: our own X drag source, made at the first
            drag. */
        std::unique_ptr<DragBackend> backend;
    };

    DragOutEvents (PageView& view, juce::Component& editor, WorkspaceState& workspace, DragExports& exports,
                   Options options);

    /** Rolls back the moves of a drag still under way; but once its files
        were dropped and the target has not answered, the outcome is unknown:
        the files stay and the drag source lives on until the answer or its
        time-out. */
    ~DragOutEvents();

    /** Registers "dragHandles". */
    void registerHandlers();

    /** Replaces the hotspots with the grips of the payload; held back while
        a drag runs (only the latest held-back payload applies, when it
        ends). */
    void updateDragHotspots (const juce::var& payload);

    /** Raises every hotspot above its siblings, in order. */
    void bringHotspotsToFront();

    /** The hotspot's drag start: writes the items' files and starts the
        drag; refused, with "externalDrag" saying why, while another drag
        waits for its end. */
    void startExternalDrag (ExternalDragHotspot& hotspot, const juce::String& key, const juce::Array<juce::var>& items);

    /** Emits "externalDrag" {key, active: key not empty}. */
    void sendExternalDragState (const juce::String& key);

    /** Why a drag was not started: another still waits for its target. */
    static constexpr const char* awaitingAnswerReason = "awaitingDropAnswer";

    /** Puts back the moves of a refused drag: each file back where it was,
        its kept-downloads entry forgotten, its clip pointing at it again, a
        host's ".asd" side file deleted and the folders left empty removed up
        to (not including) the kept-stems root. */
    void rollBackExports (const std::vector<PendingExport>& pending);

    const std::vector<std::unique_ptr<ExternalDragHotspot>>& getHotspots() const noexcept { return hotspots; }
    bool isDragInProgress() const noexcept { return openDrag != nullptr; }

private:
    /** The end of a drag as its completion sees it: the events while they
        live, else what to do once the orphaned drag ended. */
    struct DragEnd
    {
        juce::WeakReference<DragOutEvents> events;
        std::function<void()> whenOrphaned;
    };

    /** The drag under way, from its start to its completion. */
    struct OpenDrag
    {
        juce::String key;
        juce::Array<juce::var> items;
        /** The moves into the Music folder this drag made. */
        std::vector<PendingExport> moves;
        std::shared_ptr<DragEnd> end;
    };

    void dragEnded (DragOutcome outcome);
    void refuseWhileOpen (const juce::String& key);
    void reportExports (const OpenDrag& drag);
    DragBackend* getBackend();

    PageView& view;
    juce::Component& editor;
    WorkspaceState& workspace;
    DragExports& exports;
    Options options;

    std::vector<std::unique_ptr<ExternalDragHotspot>> hotspots;
    std::unique_ptr<OpenDrag> openDrag;
    juce::var deferredHandles;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DragOutEvents)
    JUCE_DECLARE_NON_COPYABLE (DragOutEvents)
};

} // namespace quill_ark
