#pragma once

#include "ExternalDropZone.h"
#include "page/PageView.h"

#include "workspace/DropZoneLayout.h"
#include "workspace/HostRegions.h"
#include "workspace/WorkspaceState.h"

namespace quill_ark
{

/** Material dropped onto the editor: files and host regions dropped on the
    window or on the page's drop zones ("dropZones"). Files and regions
    become context clips, references or the melody according to the zone;
    every drop is answered with "rejectedDrop", and the zone a drag hovers
    over is told with "dragState".

    The editor owns one; the zones are children of the editor. Every member
    runs on the message thread. */
class DropEvents
{
public:
    /** What the drops need of the rest of the editor. */
    struct Options
    {
        /** Adds a context clip: file, samples [start, end) (−1: to the file's
            end), source, start on the context timeline. Sends nothing. */
        std::function<void (const juce::File&, juce::int64, juce::int64, const juce::String&, double)> addClip;
        /** Sends the context clips to the page. */
        std::function<void()> sendClips;
        /** Adds references, reporting the first refusal (or `reason`). */
        std::function<void (const juce::StringArray& paths, const juce::String& reason)> addDroppedReferences;
        /** Sets the melody from dropped files. */
        std::function<void (const juce::StringArray& paths)> setMelody;
        /** Writes samples [start, end) of a file out as a file of its own;
            an empty File when it could not. */
        std::function<juce::File (const juce::File&, juce::int64, juce::int64)> materialiseRange;
        /** The host's tempo now (beats per minute; 0 when unknown). */
        std::function<double()> hostTempo;
        /** Called after the zones were rebuilt, so the drag grips go back on
            top of them. */
        std::function<void()> zonesRebuilt;
    };

    DropEvents (PageView& view, juce::Component& editor, WorkspaceState& workspace, Options options);
    ~DropEvents();

    /** Registers "dropZones". */
    void registerHandlers();

    /** Moves the zones to the reported areas, or rebuilds them when the
        kinds or their order changed. */
    void updateDropZones (const juce::var& payload);

    /** Remembers the zone a drag hovers over ("" for none) and sends
        "dragState" when it changed. */
    void setDragOver (const juce::String& zone);

    /** Adds supported audio files as "Audio file" context clips; other
        formats are refused with "format". */
    void addDroppedFiles (const juce::StringArray& paths);

    /** Adds a host's regions as "DAW event" context clips. */
    void addHostRegions (const juce::String& text);

    /** The host's regions in the text, placed with the host's tempo now. */
    std::vector<HostRegion> parseHostRegions (const juce::String& text) const;

    /** The reference zone's text drop: each region written out as a file
        and added as a reference. */
    void addHostRegionsAsReferences (const juce::String& text);

    const std::vector<std::unique_ptr<ExternalDropZone>>& getZones() const noexcept { return zones; }
    const juce::String& getDragOverZone() const noexcept { return dragOverZone; }

private:
    void rebuildZones (const std::vector<drop_zones::Reported>& reported);
    void removeZones();
    void installRoute (ExternalDropZone& zone, const juce::String& kind);

    PageView& view;
    juce::Component& editor;
    WorkspaceState& workspace;
    Options options;

    std::vector<std::unique_ptr<ExternalDropZone>> zones;
    juce::String dragOverZone;

    JUCE_DECLARE_NON_COPYABLE (DropEvents)
};

} // namespace quill_ark
