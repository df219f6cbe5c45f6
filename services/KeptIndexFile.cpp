#include "KeptIndexFile.h"

#include "foundation/Log.h"
#include "foundation/SharedFolders.h"
#include "foundation/Utf8Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::kept_index_file
{
namespace
{
void logLine (log::Level level, const juce::String& line)
{
    if (log::isEnabled (level))
        log::write (level, "kept", line);
}

Stamp stampOfInfo (const struct stat& info)
{
    Stamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    return stamp;
}
} // namespace

bool Stamp::operator== (const Stamp& other) const noexcept
{
    return error == other.error && device == other.device && inode == other.inode && size == other.size
           && seconds == other.seconds && nanoseconds == other.nanoseconds;
}

Stamp stampOf (const juce::File& file)
{
    struct stat info {};

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        Stamp missing;
        missing.error = errno;
        return missing;
    }

    return stampOfInfo (info);
}

Reading read (const juce::File& file)
{
    Reading reading;
    reading.stamp = stampOf (file);

    if (file.existsAsFile())
        reading.index = KeptIndex::fromText (utf8::loadFile (file, KeptIndex::maxBytes));

    return reading;
}

std::optional<Stamp> write (const juce::File& file, const KeptIndex& index)
{
    // What the reader would refuse is never written (the text's own size
    // says what fits() says, without going through the entries twice).
    const auto text = index.toText();

    if (index.size() > KeptIndex::maxEntries || (juce::int64) text.size() > KeptIndex::maxBytes)
    {
        logLine (log::error, "could not write " + file.getFullPathName() + ": more than an index may hold");
        return std::nullopt;
    }

    const auto temporary = file.getSiblingFile (file.getFileName() + "."
                                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
    std::optional<Stamp> written;

    if (file.getParentDirectory().createDirectory())
    {
        bool complete = false;

        {
            juce::FileOutputStream out (temporary);

            if (out.openedOk())
            {
                out.write (text.data(), text.size());
                out.flush();
                complete = out.getStatus().wasOk();
            }
        }

        // The rename keeps the file's inode, size and time: the stamp of the
        // temporary is the stamp of the index it becomes.
        const auto stamp = stampOf (temporary);

        if (complete && stamp.error == 0
            && std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0)
            written = stamp;
    }

    if (! written.has_value())
    {
        temporary.deleteFile();
        logLine (log::error, "could not write " + file.getFullPathName());
    }

    return written;
}

void setAsideUnreadable (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling (false);
    const auto moved = std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0;

    logLine (log::warn, moved ? "set the unreadable index aside as " + aside.getFullPathName()
                              : "could not set the unreadable index " + file.getFullPathName() + " aside");
}

WriteLock::WriteLock (const juce::File& indexFile)
{
    const auto lockFile = lockFileOf (indexFile);
    shared_folders::make (lockFile.getParentDirectory()); // a failure shows in the open
    juce::String failure;

    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    struct stat info {};

    if (descriptor < 0)
        failure = std::strerror (errno);
    else if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
        failure = "it is not a regular file";

    // Another process holds it only while it writes: it is asked again until
    // it comes free or the wait is over.
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) waitMs; failure.isEmpty();)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            return;

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
            failure = std::strerror (errno);
        else if (juce::Time::getMillisecondCounter() > end)
            failure = "another process held it for " + juce::String (waitMs / 1000) + " s";
        else
            juce::Thread::sleep (10);
    }

    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
    logLine (log::warn, "writing " + indexFile.getFullPathName() + " without its lock " + lockFile.getFullPathName() + ": " + failure);
}

WriteLock::~WriteLock()
{
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::File WriteLock::lockFileOf (const juce::File& indexFile)
{
    return indexFile.getSiblingFile (indexFile.getFileName() + ".lock");
}

} // namespace quill_ark::kept_index_file
