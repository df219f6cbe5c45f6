#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::stems
{

/** The marker a downloader leaves in each session folder it uses while it
    lives: ".instance-<process id>-<instance id>". */
juce::String markerName (const juce::String& instanceId);

/** Whether the folder holds the marker of a downloader in a running process,
    other than the one named `ownMarker`. Any thread. */
bool isUsedByOthers (const juce::File& sessionFolder, const juce::String& ownMarker = {});

/** Whether a name is one the clean-up may remove: session folders named by
    an API session or an instance id (letters, digits, "-" and "_"). */
bool isSessionFolderName (const juce::String& name);

/** Deletes the session folders directly under the root that were last
    modified before the cut-off, except those listed, those another running
    downloader uses, links (never followed) and names this code does not
    give. Any thread. */
void removeOldSessionFolders (const juce::File& root, const juce::Array<juce::File>& keep, juce::int64 cutOffMs);

} // namespace quill_ark::stems
