/*
 * Keeps a private folder for one object below the drag-export folder and deletes it with that
 * object. get() first sweeps out stale neighbours, once per object, then opens the root and its
 * own folder, and last writes a marker file. If either folder is refused it stops there and
 * returns an empty File. The sweep itself needs no own folder, so it can run before get().
 */
#include "InstanceExportFolder.h"

#include "ExportFolders.h"

#include "foundation/FileNames.h"
#include "foundation/Log.h"
#include "foundation/StaleEntries.h"
#include "foundation/UserCacheFolder.h"
#include "services/StemFolders.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark
{
namespace
{
void logInfo (const juce::String& line)
{
    if (log::isEnabled (log::info))
        log::write (log::info, "drag", line);
}

/** A real folder of this user, not a link to one. */
bool isOwnRealFolder (const juce::File& folder)
{
    // lstat reports on a link itself instead of its target, so a link to a folder fails the
    // S_ISDIR test.
    struct stat info {};
    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
}
} // namespace

InstanceExportFolder::InstanceExportFolder()
    : instanceId (juce::Uuid().toDashedString())
{
}

InstanceExportFolder::~InstanceExportFolder()
{
    // Asks for the location alone: if get() never ran, lstat fails and nothing is deleted.
    const auto folder = export_folders::dragExportFolderLocation().getChildFile (instanceId);

    // Only the real folder this object made; links inside go as links.
    if (isOwnRealFolder (folder))
        folder_entries::removeTree (folder);
}

juce::File InstanceExportFolder::get()
{
    removeStaleOnce();
    const auto root = export_folders::dragExportFolder();

    if (root == juce::File())
        return {};

    const auto folder = root.getChildFile (instanceId);

    if (cache::openFolderInside (root, folder).failed())
        return {};

    // Checked on every call, so a marker that was deleted comes back with the next get().
    const auto marker = folder.getChildFile (stems::markerName (instanceId));

    if (! marker.existsAsFile())
        marker.create();

    return folder;
}

void InstanceExportFolder::removeStaleOnce()
{
    // The flag is set before the sweep starts, so a sweep that removes nothing is not repeated
    // either.
    if (std::exchange (cleanedUp, true))
        return;

    removeStale (export_folders::dragExportFolderLocation(), instanceId, juce::Time::currentTimeMillis() - staleAfterMs);
}

int InstanceExportFolder::removeStale (const juce::File& root, const juce::String& ownInstanceId, juce::int64 cutOffMs)
{
    using Kind = folder_entries::Entry::Kind;

    const auto removed = stale_entries::remove (root, cutOffMs, [&ownInstanceId] (const folder_entries::Entry& entry)
    {
        if (entry.kind == Kind::folder)
            return file_names::isDashedUuid (entry.name) && entry.name != ownInstanceId && ! stems::isUsedByOthers (entry.file);

        // The comparison is case-sensitive: "melody-1-upload.wav" matches, "Melody-1-upload.wav"
        // stays.
        return entry.name.matchesWildcard ("melody-*-upload.wav", false) || entry.name.matchesWildcard ("context-mixdown-*.wav", false);
    });

    for (const auto& path : removed)
        logInfo ("removed the stale export " + path.getFullPathName());

    return removed.size();
}

} // namespace quill_ark
