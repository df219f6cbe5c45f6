/*
 * Moves a regular file without replacing anything at the target. A rename is tried first, and if
 * the paths lie on different file systems the file is copied to a temporary sibling that is then
 * renamed into place. Both ways end in renameWithoutReplacing, whose errno tells the callers why
 * it failed, so nothing may disturb errno before they read it.
 */
#include "FileMove.h"

#include "foundation/TemporarySibling.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::file_move
{
namespace
{
juce::String describeErrno (int error)
{
    return juce::String (std::strerror (error));
}

/** Closes a descriptor when it goes. */
struct Descriptor
{
    // A failed open also gives -1, so the destructor then closes nothing.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

bool copyAll (int in, int out)
{
    std::vector<char> buffer (1 << 16);

    for (;;)
    {
        const auto got = ::read (in, buffer.data(), buffer.size());

        if (got == 0)
            return true;

        if (got < 0)
        {
            // EINTR means a signal came before any data moved, so the read is tried again.
            if (errno == EINTR)
                continue;

            return false;
        }

        // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round starts
        // at 40000 and asks for 25536.
        for (ssize_t done = 0; done < got;)
        {
            const auto put = ::write (out, buffer.data() + done, (size_t) (got - done));

            if (put < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            done += put;
        }
    }
}
} // namespace

bool syncToDisk (const juce::File& file)
{
    // fsync flushes the file rather than this descriptor's own writes, so opening read-only is
    // enough.
    Descriptor d { ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC) };
    return d.fd >= 0 && ::fsync (d.fd) == 0;
}

bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* target = to.getFullPathName().toRawUTF8();

    // The flag makes the check and the rename one step, leaving no gap in which a file could
    // appear at the target and be replaced.
    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;

    // A file system without the flag: a hard link never replaces either.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;

    if (::link (source, target) != 0)
        return false;

    ::unlink (source);
    return true;
}

juce::Result copyThenDelete (const juce::File& from, const juce::File& to)
{
    struct stat sourceInfo {};
    Descriptor in { ::open (from.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC) };

    // fstat looks at the opened file itself, so the type and size belong to what will be read even
    // if the path changes.
    if (in.fd < 0 || ::fstat (in.fd, &sourceInfo) != 0 || ! S_ISREG (sourceInfo.st_mode))
        return juce::Result::fail ("cannot read " + from.getFullPathName());

    const auto partial = temporary_sibling::of (to, ".part");
    bool copied = false;

    {
        // This scope closes the copy before it is renamed or deleted.
        Descriptor out { ::open (partial.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) };

        if (out.fd < 0)
            return juce::Result::fail ("cannot create " + partial.getFullPathName() + " (" + describeErrno (errno) + ")");

        struct stat copyInfo {};
        // The size is compared after the flush, so a source that grew or shrank while being copied
        // fails here.
        copied = copyAll (in.fd, out.fd) && ::fsync (out.fd) == 0 && ::fstat (out.fd, &copyInfo) == 0
                 && copyInfo.st_size == sourceInfo.st_size;
    }

    // The temporary copy was created exclusively above: it is ours to remove.
    if (! copied)
    {
        partial.deleteFile();
        return juce::Result::fail ("could not copy " + from.getFullPathName() + " to " + partial.getFullPathName());
    }

    if (! renameWithoutReplacing (partial, to))
    {
        // deleteFile may overwrite errno, so the reason is saved first.
        const auto error = errno;
        partial.deleteFile();
        return juce::Result::fail ("cannot put the copy at " + to.getFullPathName() + " (" + describeErrno (error) + ")");
    }

    ::unlink (from.getFullPathName().toRawUTF8());
    return juce::Result::ok();
}

juce::Result moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    struct stat info {};

    // lstat does not follow symbolic links, so a link is refused instead of moved.
    if (::lstat (from.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return juce::Result::fail (from.getFullPathName() + " is not a file");

    if (renameWithoutReplacing (from, to))
        return juce::Result::ok();

    if (errno == EXDEV)
        return copyThenDelete (from, to);

    return juce::Result::fail ("cannot move " + from.getFullPathName() + " to " + to.getFullPathName() + " (" + describeErrno (errno) + ")");
}

} // namespace quill_ark::file_move
