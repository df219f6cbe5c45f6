#include "StemFolders.h"

#include "foundation/FileNames.h"
#include "foundation/Log.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::stems
{
namespace
{
const juce::String markerPrefix (".instance-");

bool processIsRunning (int processId)
{
    return processId > 0 && (::kill (processId, 0) == 0 || errno == EPERM);
}

/** The names directly inside a folder, read without following links. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (dir))
        {
            const juce::String name (juce::CharPointer_UTF8 (entry->d_name));

            if (name != "." && name != "..")
                names.add (name);
        }

        ::closedir (dir);
    }

    return names;
}

/** Whether the path is a real folder of this user, not a link to one; its
    modification time goes to `modifiedMs` (0 when unreadable). */
bool isOwnRealFolder (const juce::File& path, juce::int64& modifiedMs)
{
    struct stat info {};

    if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
    return true;
}
} // namespace

juce::String markerName (const juce::String& instanceId)
{
    return markerPrefix + juce::String (::getpid()) + "-" + instanceId;
}

bool isUsedByOthers (const juce::File& sessionFolder, const juce::String& ownMarker)
{
    for (const auto& name : namesIn (sessionFolder))
        if (name.startsWith (markerPrefix) && name != ownMarker
            && processIsRunning (name.fromFirstOccurrenceOf (markerPrefix, false, false).upToFirstOccurrenceOf ("-", false, false).getIntValue()))
            return true;

    return false;
}

bool isSessionFolderName (const juce::String& name)
{
    return file_names::isPlainId (name);
}

void removeOldSessionFolders (const juce::File& root, const juce::Array<juce::File>& keep, juce::int64 cutOffMs)
{
    for (const auto& name : namesIn (root))
    {
        const auto folder = root.getChildFile (name);
        juce::int64 modifiedMs = 0;

        if (! isSessionFolderName (name) || keep.contains (folder) || ! isOwnRealFolder (folder, modifiedMs)
            || modifiedMs >= cutOffMs || isUsedByOthers (folder))
            continue;

        if (log::isEnabled (log::info))
            log::write (log::info, "stems", "removing old download folder " + folder.getFullPathName());

        // Links inside are removed as links, never followed.
        folder.deleteRecursively (false);
    }
}

} // namespace quill_ark::stems
