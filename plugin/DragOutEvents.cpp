/*
 * Turns the grips the page reports into hotspots over the editor and carries a drag from one of
 * them to its end. A start writes the items to files, takes over the moves this made and hands the
 * paths to the backend; the completion leads to dragEnded, which undoes the moves on a refusal and
 * otherwise reports the export. While openDrag is set, new drags are refused and new grip layouts
 * are held back. The completion shares a DragEnd with this object, so an answer can still be
 * handled after the window has closed.
 */
#include "DragOutEvents.h"

#include "OrphanedDrags.h"
#include "XdndSource.h"

#include "foundation/FolderEntries.h"
#include "foundation/Log.h"
#include "services/KeptDownloads.h"
#include "workspace/ExportFolders.h"
#include "workspace/FileMove.h"

namespace quill_ark
{

namespace
{
    void logLine (log::Level level, const juce::String& message)
    {
        if (log::isEnabled (level))
            log::write (level, "drag", message);
    }

    /** Without a display no drag can start. */
    struct NoDragBackend final : DragBackend
    {
        // Returns false without calling the completion, as the backend contract asks;
        // startExternalDrag then ends the drag itself as refused.
        bool startDrag (const juce::StringArray&, Completion) override { return false; }
    };

    bool holdsNothing (const juce::File& folder)
    {
        // Hidden entries count: a host's side files must not be deleted
        // with the folder.
        return folder_entries::count (folder, true) == 0;
    }
}

DragOutEvents::DragOutEvents (PageView& v, juce::Component& e, WorkspaceState& w, DragExports& x, Options o)
    : view (v), editor (e), workspace (w), exports (x), options (std::move (o))
{
    // rollBackExports uses this as its limit when removing folders; with an empty root no folder
    // would count as lying below it, and emptied ones would stay.
    if (options.keptStemsRoot == juce::File())
        options.keptStemsRoot = export_folders::keptStemsRoot();
}

DragOutEvents::~DragOutEvents()
{
    if (openDrag != nullptr)
    {
        if (options.backend != nullptr && options.backend->isAwaitingAnswer())
        {
            // Dropped, and the target may be reading the files: they stay,
            // and the source keeps answering it until it says or times out.
            logLine (log::warn, "the window closed before the drop target said whether it took the "
                                  + juce::String (openDrag->items.size()) + " item(s) - keeping them as exported");
            reportExports (*openDrag);
            // The backend is moved out so that it outlives this object. Once the weak reference is
            // empty, the completion runs this function instead of dragEnded, which is why the
            // export is reported beforehand.
            openDrag->end->whenOrphaned = OrphanedDrags::keepUntilEnded (std::move (options.backend));
        }
        else
        {
            // Not dropped yet: the drag ends with the window, its end finds
            // nothing (its completion holds a weak reference), and the files
            // it moved go back now.
            rollBackExports (openDrag->moves);
        }
    }

    // The backend goes before the hotspots it may still be dragging from.
    options.backend.reset();
    hotspots.clear();
}

void DragOutEvents::registerHandlers()
{
    view.addListener ("dragHandles", [this] (const juce::var& payload) { updateDragHotspots (payload); });
}

void DragOutEvents::updateDragHotspots (const juce::var& payload)
{
    if (openDrag != nullptr)
    {
        // The hotspot the drag started from must live until the drag ends.
        deferredHandles = payload;
        return;
    }

    while (! hotspots.empty())
        hotspots.pop_back();

    const auto* handles = payload.getProperty ("handles", {}).getArray();

    if (handles == nullptr)
        return;

    // A grip without items or without a positive size gets no hotspot; a missing width or height
    // reads as 0 and is skipped the same way.
    for (const auto& handle : *handles)
    {
        const auto* items = handle.getProperty ("items", {}).getArray();

        if (items == nullptr || items->isEmpty())
            continue;

        const juce::Rectangle<int> bounds ((int) handle.getProperty ("x", 0), (int) handle.getProperty ("y", 0),
                                           (int) handle.getProperty ("width", 0), (int) handle.getProperty ("height", 0));

        if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
            continue;

        const auto key = handle.getProperty ("key", {}).toString();
        auto hotspot = std::make_unique<ExternalDragHotspot>();
        auto* raw = hotspot.get();

        // The hotspot owns this callback, so the raw pointer is valid whenever it is called. Key
        // and items are copies, because the payload may be gone by the time a drag starts.
        hotspot->onDragStart = [this, key, items = *items, raw] { startExternalDrag (*raw, key, items); };
        hotspot->onClick = [this, key] (bool additive)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("key", key);
            object->setProperty ("additive", additive);
            view.emit ("dragHandleClick", juce::var (object));
        };

        editor.addAndMakeVisible (*hotspot);
        hotspot->setBounds (bounds);
        hotspot->bringNativeViewToFront();
        hotspots.push_back (std::move (hotspot));
    }
}

void DragOutEvents::bringHotspotsToFront()
{
    for (auto& hotspot : hotspots)
        hotspot->bringNativeViewToFront();
}

void DragOutEvents::startExternalDrag (ExternalDragHotspot&, const juce::String& key, const juce::Array<juce::var>& items)
{
    if (openDrag != nullptr)
        return refuseWhileOpen (key);

    // Moves left from earlier work are final.
    exports.pendingExports.clear();

    const auto paths = exports.materialiseDragItems (items);

    if (paths.isEmpty())
    {
        logLine (log::error, "handle " + key + ": none of the " + juce::String (items.size())
                               + " item(s) could be written to disk");
        return;
    }

    logLine (log::info, "handle " + key + ": dragging out " + juce::String (paths.size()) + " file(s) - "
                          + paths.joinIntoString (", "));

    // The moves this drag made are its own from here on: work done while it
    // waits (a reveal, a generation) neither adds to them nor clears them.
    openDrag = std::make_unique<OpenDrag>();
    openDrag->key = key;
    openDrag->items = items;
    openDrag->moves = exports.takePendingExports();
    openDrag->end = std::make_shared<DragEnd>();
    openDrag->end->events = this;
    sendExternalDragState (key);

    // Captures the shared DragEnd and not this object, so it can run after the window is gone. The
    // exchange empties whenOrphaned before calling it, so that function runs at most once.
    auto completion = [end = openDrag->end] (DragOutcome outcome)
    {
        if (auto* events = end->events.get())
            events->dragEnded (outcome);
        else if (end->whenOrphaned != nullptr)
            std::exchange (end->whenOrphaned, nullptr)();
    };

    if (! getBackend()->startDrag (paths, completion))
    {
        logLine (log::error, "the OS refused to start a drag session for handle " + key);
        // A backend that returned false does not call the completion, so it is called here: this
        // rolls back the moves, clears openDrag and tells the page the drag is over.
        completion (DragOutcome::refused);
    }
}

void DragOutEvents::refuseWhileOpen (const juce::String& key)
{
    logLine (log::info, "handle " + key + ": not dragging - the drag of handle " + openDrag->key
                          + " still waits for its drop target's answer");

    // The open drag's grip stays marked; the page says why nothing moved.
    auto* object = new juce::DynamicObject();
    object->setProperty ("key", openDrag->key);
    object->setProperty ("active", true);
    object->setProperty ("refusedKey", key);
    object->setProperty ("reason", awaitingAnswerReason);
    view.emit ("externalDrag", juce::var (object));
}

void DragOutEvents::reportExports (const OpenDrag& drag)
{
    if (options.logExports != nullptr)
        options.logExports (drag.items);
}

void DragOutEvents::dragEnded (DragOutcome outcome)
{
    // Taken out of the member first, so that the held-back layout below is applied and not
    // deferred again. A second end finds null and returns.
    const auto drag = std::move (openDrag);

    if (drag == nullptr)
        return;

    if (outcome == DragOutcome::refused)
    {
        rollBackExports (drag->moves);
    }
    else
    {
        // The target has the files (or may have): they stay where they are.
        if (outcome == DragOutcome::unknown)
            logLine (log::warn, "the drop target did not say whether it took the "
                                  + juce::String (drag->items.size()) + " item(s) - keeping them as exported");

        reportExports (*drag);
    }

    sendExternalDragState ({});

    if (! deferredHandles.isVoid())
        updateDragHotspots (std::exchange (deferredHandles, juce::var()));
}

void DragOutEvents::sendExternalDragState (const juce::String& key)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("key", key);
    object->setProperty ("active", key.isNotEmpty());
    view.emit ("externalDrag", juce::var (object));
}

void DragOutEvents::rollBackExports (const std::vector<PendingExport>& pending)
{
    for (const auto& entry : pending)
    {
        // A failed move skips the remaining steps for this entry, so its clip and its
        // kept-downloads record stay as they are and its folder is left alone. The other entries
        // are still tried.
        if (const auto moved = file_move::moveWithoutReplacing (entry.kept, entry.staged); moved.failed())
        {
            logLine (log::error, "could not put " + entry.kept.getFullPathName() + " back in staging");
            continue;
        }

        KeptDownloads::forget (entry.tag);

        for (auto& clip : workspace.clips)
        {
            if (clip.id == entry.clipId)
            {
                clip.file = entry.staged;
                break;
            }
        }

        // For a kept file a.wav this is a.wav.asd. It has to go before the folder check below,
        // which would otherwise count it and keep the folder.
        entry.kept.getSiblingFile (entry.kept.getFileName() + ".asd").deleteFile();

        // Climbs from the file's folder towards the root: for root/A/B/a.wav it tries B, then A,
        // and stops at the root, which is not its own child. The first folder that still holds an
        // entry or cannot be deleted ends the climb.
        for (auto folder = entry.kept.getParentDirectory();
             folder.isAChildOf (options.keptStemsRoot) && holdsNothing (folder);
             folder = folder.getParentDirectory())
        {
            if (! folder.deleteFile())
                break;
        }
    }
}

// Creates the backend at the first drag and keeps it, so a NoDragBackend also serves later drags.
// The headless test comes first, so no X connection is asked for without a display. The result is
// never null, which startExternalDrag relies on.
DragBackend* DragOutEvents::getBackend()
{
    if (options.backend == nullptr)
    {
        auto connection = juce::Desktop::getInstance().isHeadless() ? nullptr : XConnection::get();

        if (connection != nullptr)
            options.backend = std::make_unique<XdndSource> (std::move (connection));
        else
            options.backend = std::make_unique<NoDragBackend>();
    }

    return options.backend.get();
}

} // namespace quill_ark
