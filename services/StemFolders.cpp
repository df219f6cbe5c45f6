/*
 * Names session folders, tells which are in use and deletes the old ones. A downloader's claim on
 * a folder is an entry whose name carries its process id: markerName builds that name, and
 * isUsedByOthers reads the id back and probes the process. The two share the marker's format, so
 * they must change together.
 */
#include "StemFolders.h"

#include "foundation/FileNames.h"
#include "foundation/Log.h"
#include "foundation/NameBudget.h"
#include "foundation/StaleEntries.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace quill_ark::stems
{
namespace
{
const juce::String markerPrefix (".instance-");

bool processIsRunning (int processId)
{
    // Signal 0 delivers nothing and only tests for the process, and EPERM means it exists but may
    // not be signalled. Zero and negative ids are ruled out first because kill takes them as
    // process groups.
    return processId > 0 && (::kill (processId, 0) == 0 || errno == EPERM);
}
} // namespace

juce::String markerName (const juce::String& instanceId)
{
    return markerPrefix + juce::String (::getpid()) + "-" + instanceId;
}

bool isUsedByOthers (const juce::File& sessionFolder, const juce::String& ownMarker)
{
    for (const auto& entry : folder_entries::list (sessionFolder))
    {
        const auto& name = entry.name;

        // From ".instance-412-ab" this reads 412. Text without a leading number reads as 0, which
        // counts as not running.
        if (name.startsWith (markerPrefix) && name != ownMarker
            && processIsRunning (name.fromFirstOccurrenceOf (markerPrefix, false, false).upToFirstOccurrenceOf ("-", false, false).getIntValue()))
            return true;
    }

    return false;
}

juce::String folderNameOf (const juce::String& id)
{
    return name_budget::fitted (file_names::cleaned (id));
}

bool isSessionFolderName (const juce::String& name)
{
    return file_names::isPlainId (name);
}

void removeOldSessionFolders (const juce::File& root, const juce::Array<juce::File>& keep, juce::int64 cutOffMs)
{
    // Links inside a removed folder are removed as links, never followed.
    const auto removed = stale_entries::remove (root, cutOffMs, [&keep] (const folder_entries::Entry& entry)
    {
        // No own marker is passed, so a marker of this very process protects its folder too.
        return entry.kind == folder_entries::Entry::Kind::folder && isSessionFolderName (entry.name)
            && ! keep.contains (entry.file) && ! isUsedByOthers (entry.file);
    });

    if (log::isEnabled (log::info))
        for (const auto& folder : removed)
            log::write (log::info, "stems", "removed old download folder " + folder.getFullPathName());
}

} // namespace quill_ark::stems
