/*
 * Every check and the mode change after the open act on one descriptor; the path is looked at
 * again only to word a refusal.
 */
#include "PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::folders
{

juce::String whyNotPrivate (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (descriptor < 0)
    {
        // Saved first, because the lstat below can overwrite errno.
        const auto openError = errno;
        struct stat info {};

        // With O_DIRECTORY a link can fail with ENOTDIR just as a plain file does.
        if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode))
            return "is a symbolic link";

        if (openError == ENOTDIR || openError == ELOOP)
            return "is not a folder";

        return "cannot be opened (" + juce::String (std::strerror (openError)) + ")";
    }

    juce::String reason;
    struct stat info {};

    // Ownership is settled before any mode change: 0750 becomes 0700, while 0500 stays.
    if (::fstat (descriptor, &info) != 0)
        reason = "cannot be read";
    else if (info.st_uid != ::geteuid())
        reason = "belongs to another user";
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod (descriptor, S_IRWXU) != 0)
        reason = "cannot be made private";

    ::close (descriptor);
    return reason;
}

} // namespace quill_ark::folders
