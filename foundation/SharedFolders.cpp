#include "SharedFolders.h"

#include <cerrno>

#include <sys/stat.h>

namespace quill_ark::shared_folders
{
namespace
{
bool isFolder (const juce::String& path)
{
    struct stat info {};
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}
} // namespace

bool make (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (isFolder (path))
        return true;

    const auto parent = folder.getParentDirectory();

    if (parent != folder && ! make (parent))
        return false;

    // Someone else's mkdir between the look and ours leaves a folder all the same.
    return (::mkdir (path.toRawUTF8(), 0777) == 0 || errno == EEXIST) && isFolder (path);
}

} // namespace quill_ark::shared_folders
