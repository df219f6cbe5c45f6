#include "InstanceExportFolder.h"

#include "ExportFolders.h"

#include "foundation/Log.h"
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
    const auto folder = export_folders::dragExportFolderLocation().getChildFile (instanceId);

    // Only the real folder this object made; links inside go as links.
    if (isOwnRealFolder (folder))
        folder.deleteRecursively (false);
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

    const auto marker = folder.getChildFile (stems::markerName (instanceId));

    if (! marker.existsAsFile())
        marker.create();

    return folder;
}

void InstanceExportFolder::removeStaleOnce()
{
    if (std::exchange (cleanedUp, true))
        return;

    const auto root = export_folders::dragExportFolderLocation();

    // Only the user's own real folder, never one behind a link.
    if (isOwnRealFolder (root))
        removeStale (root, instanceId, juce::Time::currentTimeMillis() - staleAfterMs);
}

int InstanceExportFolder::removeStale (const juce::File& root, const juce::String& ownInstanceId, juce::int64 cutOffMs)
{
    juce::Array<juce::File> entries;

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findFilesAndDirectories))
        entries.add (entry.getFile());

    int removed = 0;

    for (const auto& path : entries)
    {
        struct stat info {};

        if (path.getFileName() == ownInstanceId || ::lstat (path.getFullPathName().toRawUTF8(), &info) != 0
            || info.st_uid != ::geteuid() || ! (S_ISDIR (info.st_mode) || S_ISREG (info.st_mode)))
            continue;

        const auto modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;

        if (modifiedMs >= cutOffMs || (S_ISDIR (info.st_mode) && stems::isUsedByOthers (path)))
            continue;

        if (S_ISDIR (info.st_mode) ? path.deleteRecursively (false) : path.deleteFile())
        {
            ++removed;
            logInfo ("removed the stale export " + path.getFullPathName());
        }
    }

    return removed;
}

} // namespace quill_ark
