#include "UserCacheFolder.h"
#include "Log.h"
#include "LogSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::cache
{
namespace
{
/** Creates one level when missing, then checks what is there through a
    descriptor opened without following a link, so what is checked is what
    is narrowed. Returns the reason for refusing it, or "" when it is fine. */
juce::String checkLevel (const juce::File& level)
{
    const auto path = level.getFullPathName();

    if (::mkdir (path.toRawUTF8(), S_IRWXU) != 0 && errno != EEXIST)
        return "cannot be created (" + juce::String (std::strerror (errno)) + ")";

    const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (descriptor < 0)
    {
        struct stat info {};

        if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode))
            return "is a symbolic link";

        if (errno == ENOTDIR || errno == ELOOP)
            return "is not a folder";

        return "cannot be opened (" + juce::String (std::strerror (errno)) + ")";
    }

    juce::String reason;
    struct stat info {};

    if (::fstat (descriptor, &info) != 0)
        reason = "cannot be read";
    else if (info.st_uid != ::geteuid())
        reason = "belongs to another user";
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod (descriptor, S_IRWXU) != 0)
        reason = "cannot be made private";

    ::close (descriptor);
    return reason;
}

juce::Result checkChain (const juce::File& top, const juce::File& folder, bool includeTop)
{
    if (folder != top && ! folder.isAChildOf (top))
        return juce::Result::fail ("The folder " + folder.getFullPathName() + " is outside Quillark's cache folder.");

    juce::Array<juce::File> levels;

    for (auto level = folder; level != top; level = level.getParentDirectory())
        levels.insert (0, level);

    if (includeTop)
        levels.insert (0, top);

    for (const auto& level : levels)
    {
        const auto reason = checkLevel (level);

        if (reason.isNotEmpty())
        {
            if (log::isEnabled (log::error))
                log::write (log::error, "cache", "refusing " + level.getFullPathName() + ": it " + reason);

            return juce::Result::fail ("Quillark cannot use its cache folder: " + level.getFullPathName() + " " + reason + ".");
        }
    }

    return juce::Result::ok();
}
} // namespace

juce::File baseFolder()
{
    // XDG asks to ignore a relative XDG_CACHE_HOME.
    const auto cacheHome = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});

    const auto base = juce::File::isAbsolutePath (cacheHome)
                          ? juce::File (cacheHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

    return base.getChildFile ("Quillark");
}

juce::Result openFolder (const juce::String& relativePath, juce::File& folder)
{
    folder = juce::File();
    const auto base = baseFolder();
    const auto wanted = base.getChildFile (relativePath);

    if (relativePath.isEmpty() || ! wanted.isAChildOf (base))
        return juce::Result::fail ("The cache folder name \"" + relativePath + "\" is not usable.");

    log::createPrivateFolder (base.getParentDirectory());
    auto result = checkChain (base, wanted, true);

    if (result.wasOk())
        folder = wanted;

    return result;
}

juce::Result openFolderInside (const juce::File& checkedParent, const juce::File& folder)
{
    if (folder == checkedParent)
        return juce::Result::ok();

    return checkChain (checkedParent, folder, false);
}

} // namespace quill_ark::cache
