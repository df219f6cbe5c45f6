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

/** The name of the folder a session or request id gives. The id is outside
    text: its cleaned form (file_names::cleaned: no path separator, never
    "." or "..", no leading "~"), cut to fit a file name's bytes
    (name_budget::fitted, so two long ids stay apart); empty when nothing
    is left, and the caller then uses a name of its own. A plain id, as the
    service hands them out, is its own folder name. Pure; any thread. */
juce::String folderNameOf (const juce::String& id);

/** Whether a name is one the clean-up may remove: session folders named by
    an API session or an instance id (letters, digits, "-" and "_"). */
bool isSessionFolderName (const juce::String& name);

/** Deletes the session folders directly under the root that were last
    modified before the cut-off, except those listed, those another running
    downloader uses, links (never followed) and names this code does not
    give. Any thread. */
void removeOldSessionFolders (const juce::File& root, const juce::Array<juce::File>& keep, juce::int64 cutOffMs);

} // namespace quill_ark::stems
