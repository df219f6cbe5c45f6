#include "DragOutEvents.h"

#include "XdndSource.h"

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
        bool startDrag (const juce::StringArray&, Completion) override { return false; }
    };

    bool holdsNothing (const juce::File& folder)
    {
        // Hidden entries count: a host's side files must not be deleted
        // with the folder.
        return juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories)
               == juce::RangedDirectoryIterator();
    }
}

DragOutEvents::DragOutEvents (PageView& v, juce::Component& e, WorkspaceState& w, DragExports& x, Options o)
    : view (v), editor (e), workspace (w), exports (x), options (std::move (o))
{
    if (options.keptStemsRoot == juce::File())
        options.keptStemsRoot = export_folders::keptStemsRoot();
}

DragOutEvents::~DragOutEvents()
{
    // The drag's later end finds nothing (its completion holds a weak
    // reference); the files it moved go back now.
    if (dragInProgress)
        rollBackExports (exports.takePendingExports());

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
    if (dragInProgress)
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

    dragInProgress = true;
    sendExternalDragState (key);

    juce::WeakReference<DragOutEvents> self (this);
    auto completion = [self, items] (DragOutcome outcome)
    {
        // Closed meanwhile: the destructor has rolled the moves back.
        if (auto* events = self.get())
            events->dragEnded (outcome, items);
    };

    if (! getBackend()->startDrag (paths, completion))
    {
        logLine (log::error, "the OS refused to start a drag session for handle " + key);
        completion (DragOutcome::refused);
    }
}

void DragOutEvents::dragEnded (DragOutcome outcome, const juce::Array<juce::var>& items)
{
    const auto taken = exports.takePendingExports();

    if (outcome == DragOutcome::refused)
    {
        rollBackExports (taken);
    }
    else
    {
        // The target has the files (or may have): they stay where they are.
        if (outcome == DragOutcome::unknown)
            logLine (log::warn, "the drop target did not say whether it took the "
                                  + juce::String (items.size()) + " item(s) - keeping them as exported");

        if (options.logExports != nullptr)
            options.logExports (items);
    }

    dragInProgress = false;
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

        entry.kept.getSiblingFile (entry.kept.getFileName() + ".asd").deleteFile();

        for (auto folder = entry.kept.getParentDirectory();
             folder.isAChildOf (options.keptStemsRoot) && holdsNothing (folder);
             folder = folder.getParentDirectory())
        {
            if (! folder.deleteFile())
                break;
        }
    }
}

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
