/*
 * Keeps drop zones over the editor where the page reports them and routes what is dropped on them.
 * A zone's kind selects its route: melody takes files, while references and context take files or
 * the text a host drops. Accepted material leaves through the optional callbacks in options; hover
 * changes and rejected context drops go straight to the page. The zones' callbacks hold this
 * object, so it removes the zones in its destructor.
 */
#include "DropEvents.h"

#include "foundation/Log.h"
#include "workspace/AudioImport.h"
#include "workspace/DropRefusal.h"

namespace quill_ark
{

namespace
{
    void warn (const juce::String& message)
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "clip", message);
    }
}

DropEvents::DropEvents (PageView& v, juce::Component& e, WorkspaceState& w, Options o)
    : view (v), editor (e), workspace (w), options (std::move (o))
{
}

DropEvents::~DropEvents()
{
    removeZones();
}

void DropEvents::removeZones()
{
    // JUCE asks the X server whether the window is minimised for every shown
    // child it removes or moves; a hidden one it does not ask about.
    while (! zones.empty())
    {
        zones.back()->setVisible (false);
        zones.pop_back();
    }
}

void DropEvents::registerHandlers()
{
    view.addListener ("dropZones", [this] (const juce::var& payload) { updateDropZones (payload); });
}

void DropEvents::updateDropZones (const juce::var& payload)
{
    const auto reported = drop_zones::read (payload);
    juce::StringArray kinds;

    for (const auto& zone : zones)
        kinds.add (zone->getComponentID());

    // Each zone's component ID holds its kind, so the zones themselves record the current layout.
    // The indexing below relies on this check having matched both lists in length and order.
    if (! drop_zones::sameLayout (kinds, reported))
    {
        rebuildZones (reported);
        return;
    }

    // The same zones in new places: a hover in progress goes on.
    for (size_t i = 0; i < reported.size(); ++i)
        zones[i]->setBounds (reported[i].bounds);
}

void DropEvents::rebuildZones (const std::vector<drop_zones::Reported>& reported)
{
    removeZones();
    // A removed zone can no longer report that the pointer left it, so the hover is cleared here;
    // otherwise the page would go on showing it.
    setDragOver ({});

    for (const auto& entry : reported)
    {
        auto zone = std::make_unique<ExternalDropZone>();
        zone->setComponentID (entry.kind);
        installRoute (*zone, entry.kind);
        // Placed while hidden, for the same reason as in removeZones().
        zone->setBounds (entry.bounds);
        editor.addAndMakeVisible (*zone);
        zones.push_back (std::move (zone));
    }

    // Runs after the loop because addAndMakeVisible puts each new zone in front of its existing
    // siblings, and a callback that restacks them needs all of them in place.
    if (options.zonesRebuilt != nullptr)
        options.zonesRebuilt();
}

void DropEvents::installRoute (ExternalDropZone& zone, const juce::String& kind)
{
    const auto route = drop_zones::routeFor (kind);

    zone.onHover = [this, kind] (bool over) { setDragOver (over ? kind : juce::String()); };

    zone.onClipWithoutFile = [this, kind, route]
    {
        if (route == drop_zones::Route::melody)
            drops::sendRejectedDrop (view, kind, "hostClip", drops::midiSupported());
        else
            drops::sendRejectedDrop (view, kind, "unreadable");
    };

    switch (route)
    {
        // This route sets no onTextDropped, so host text is taken by the other two alone.
        case drop_zones::Route::melody:
            zone.onFilesDropped = [this] (const juce::StringArray& paths)
            {
                if (options.setMelody != nullptr)
                    options.setMelody (paths);
            };
            break;

        case drop_zones::Route::reference:
            zone.onFilesDropped = [this] (const juce::StringArray& paths)
            {
                if (options.addDroppedReferences != nullptr)
                    options.addDroppedReferences (paths, {});
            };
            zone.onTextDropped = [this] (const juce::String& text) { addHostRegionsAsReferences (text); };
            break;

        case drop_zones::Route::context:
            zone.onFilesDropped = [this] (const juce::StringArray& paths) { addDroppedFiles (paths); };
            zone.onTextDropped = [this] (const juce::String& text) { addHostRegions (text); };
            break;
    }
}

void DropEvents::setDragOver (const juce::String& zone)
{
    // Repeated reports for the same zone send nothing, so the page gets one event per change; an
    // empty name means no zone.
    if (zone == dragOverZone)
        return;

    dragOverZone = zone;

    auto* object = new juce::DynamicObject();
    object->setProperty ("over", zone.isNotEmpty());
    object->setProperty ("zone", zone);
    view.emit ("dragState", juce::var (object));
}

void DropEvents::addDroppedFiles (const juce::StringArray& paths)
{
    // One reason stands for the whole drop: with one supported and one unsupported file, the first
    // is added and the second leaves "format", so the clips are sent and the rejection is reported
    // too.
    juce::String reason;
    bool added = false;

    for (const auto& path : paths)
    {
        const juce::File file (path);

        if (! drops::hasSupportedExtension (file))
        {
            warn ("ignored drop of " + file.getFileName() + ": unsupported extension");
            reason = "format";
            continue;
        }

        // The file itself is not looked at here: the clip's probe reports a
        // missing or unreadable one.
        if (options.addClip != nullptr)
        {
            // The start position is worked out anew for each file, after the earlier ones were
            // handed over.
            options.addClip (file, 0, -1, "Audio file", contextStartSeconds (workspace));
            added = true;
        }
    }

    if (added && options.sendClips != nullptr)
        options.sendClips();

    drops::sendRejectedDrop (view, "context", reason);
}

std::vector<HostRegion> DropEvents::parseHostRegions (const juce::String& text) const
{
    // The tempo is asked for at each drop, so the host's current one counts; without a callback
    // the parser gets 0.
    return host_regions::parse (text, options.hostTempo != nullptr ? options.hostTempo() : 0.0);
}

void DropEvents::addHostRegions (const juce::String& text)
{
    const auto regions = parseHostRegions (text);

    // Each region brings its own range and timeline position, so contextStartSeconds is not used
    // as it is for plain files.
    for (const auto& region : regions)
        if (options.addClip != nullptr)
            options.addClip (region.file, region.start, region.end, "DAW event", region.timelineSeconds);

    if (! regions.empty() && options.sendClips != nullptr)
        options.sendClips();

    drops::sendRejectedDrop (view, "context", regions.empty() ? "unreadable" : "");
}

void DropEvents::addHostRegionsAsReferences (const juce::String& text)
{
    const auto regions = parseHostRegions (text);
    juce::String reason = regions.empty() ? "unreadable" : "";
    juce::StringArray paths;

    for (const auto& region : regions)
    {
        // Without the callback the result is an empty File, which is handled below like a failed
        // write.
        const auto written = options.materialiseRange != nullptr
                                 ? options.materialiseRange (region.file, region.start, region.end)
                                 : juce::File();

        if (written == juce::File() || ! written.existsAsFile())
        {
            warn ("could not write the dropped range of " + region.file.getFileName() + " out as a reference");
            reason = "unreadable";
            continue;
        }

        paths.add (written.getFullPathName());
    }

    // Called even when no path is left, because the reason travels through this callback; nothing
    // here calls sendRejectedDrop. If the second of three regions fails, two paths and
    // "unreadable" are passed on.
    if (options.addDroppedReferences != nullptr)
        options.addDroppedReferences (paths, reason);
}

} // namespace quill_ark
