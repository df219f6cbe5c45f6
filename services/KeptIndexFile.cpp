#include "KeptIndexFile.h"

#include "foundation/CancelToken.h"
#include "foundation/Log.h"
#include "foundation/SharedFolders.h"
#include "foundation/StaleEntries.h"
#include "foundation/StoppableSync.h"
#include "foundation/TemporarySibling.h"
#include "foundation/Utf8Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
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

/** A temporary is "<target name>.<16 hex digits>.tmp" (temporary_sibling);
    the target's name, when the entry is one. */
std::optional<juce::String> targetOfTemporary (const juce::String& name)
{
    constexpr int tagLength = 16;
    const juce::String suffix (".tmp");

    if (! name.endsWith (suffix) || name.length() < tagLength + 2 + suffix.length())
        return std::nullopt;

    const auto stem = name.dropLastCharacters (suffix.length());
    const auto tag = stem.getLastCharacters (tagLength);

    if (! tag.containsOnly ("0123456789abcdef") || stem[stem.length() - tagLength - 1] != '.')
        return std::nullopt;

    return stem.dropLastCharacters (tagLength + 1);
}

/** Lines said once in the process's life (the same warning at every write
    would bury the log). */
void logOnce (log::Level level, const juce::String& key, const juce::String& line)
{
    // Never destroyed: the worker may still write at the library's end.
    static auto* const lock = new std::mutex();
    static auto* const said = new std::set<juce::String>();

    {
        const std::lock_guard<std::mutex> sl (*lock);

        if (! said->insert (key).second)
            return;
    }

    logLine (level, line);
}

/** Takes an exclusive flock on the descriptor, asking again until it comes
    free, the time is over, giveUp says so or the calling thread's work
    should stop. */
WriteLock::Outcome lockWithin (int descriptor, juce::uint32 end, const std::function<bool()>& giveUp, juce::String& failure)
{
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            return WriteLock::Outcome::held;

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
        {
            failure = std::strerror (errno);
            return WriteLock::Outcome::failed;
        }

        // Asked again a little later, never at once: two writers giving way
        // to each other would go round without end.
        if (juce::Time::getMillisecondCounter() >= end || api::pauseUnlessStopped (10) || (giveUp != nullptr && giveUp()))
            return WriteLock::Outcome::busy;
    }
}

juce::String kindOf (const struct stat& info)
{
    if (S_ISDIR (info.st_mode))
        return "folder";
    if (S_ISLNK (info.st_mode))
        return "link";
    if (S_ISFIFO (info.st_mode))
        return "FIFO";
    if (S_ISREG (info.st_mode))
        return "file";

    return "special file";
}

/** Opens the lock file, a regular file of its own. Whatever else holds its
    name is moved aside first; the caller holds the folder's lock, so no
    other process of this program is doing the same (and could move a lock
    file just made aside). -1 when it cannot be opened. */
int openLockFile (const juce::File& lockFile, juce::String& failure)
{
    const auto path = lockFile.getFullPathName();

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
        struct stat info {};

        if (descriptor >= 0 && ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode))
            return descriptor;

        failure = descriptor < 0 ? juce::String (std::strerror (errno)) : juce::String ("it is not a regular file");

        if (descriptor >= 0)
            ::close (descriptor);

        if (attempt > 0 || ::lstat (path.toRawUTF8(), &info) != 0 || S_ISREG (info.st_mode)
            || ! moveAside (lockFile, "the kept-downloads index's lock", failure))
            break;
    }

    return -1;
}
} // namespace

bool moveAside (const juce::File& path, const juce::String& what, juce::String& failure)
{
    struct stat info {};

    if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT;

    const auto aside = path.getSiblingFile (path.getFileName() + ".aside").getNonexistentSibling (false);

    if (std::rename (path.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
    {
        failure = "a " + kindOf (info) + " is in its way and could not be moved aside: " + juce::String (std::strerror (errno));
        return false;
    }

    logLine (log::warn, "moved the " + kindOf (info) + " at " + what + " " + path.getFullPathName() + " aside as " + aside.getFullPathName());
    return true;
}

FileStamp stampOf (const juce::File& file)
{
    return file_stamp::of (file, file_stamp::Links::notFollowed);
}

Reading read (const juce::File& file, const KeptIndex::Stop& stop)
{
    Reading reading;
    reading.stamp = stampOf (file);

    if (file.existsAsFile())
        reading.index = KeptIndex::fromText (utf8::loadFile (file, KeptIndex::maxBytes, user_file::Links::refuse, stop), stop);

    reading.stopped = stop != nullptr && stop();
    return reading;
}

std::optional<FileStamp> writeWhole (const juce::File& file, const std::string& bytes, Durability durability, const KeptIndex::Stop& stop)
{
    if (! shared_folders::make (file.getParentDirectory()))
        return std::nullopt;

    const auto temporary = temporary_sibling::of (file, ".tmp");
    const auto descriptor = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

    if (descriptor < 0)
        return std::nullopt;

    // Written a quarter of a MiB at a time: a busy disk may hold each write
    // back a while.
    constexpr size_t step = 256 * 1024;
    const auto stopped = [&] { return stop != nullptr && stop(); };
    auto complete = true;

    for (size_t done = 0; complete && done < bytes.size();)
    {
        if (stopped())
            break;

        const auto written = ::write (descriptor, bytes.data() + done, juce::jmin (step, bytes.size() - done));

        if (written > 0)
            done += (size_t) written;
        else if (written < 0 && errno == EINTR)
            continue;
        else
            complete = false;
    }

    complete = complete && ! stopped();

    if (complete && durability == Durability::onDisk)
        complete = stoppable_sync::sync (descriptor, stoppable_sync::What::data, stop) == stoppable_sync::Outcome::synced;

    // Once stopped, the file stays as it was, whatever this write had done.
    const auto renamed = complete && ! stopped() && std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;

    // The stamp is taken after the rename, which moves the change time, from
    // the file this write made, whatever holds the name by then.
    std::optional<FileStamp> stamp;
    struct stat info {};

    if (renamed && ::fstat (descriptor, &info) == 0)
        stamp = file_stamp::ofInfo (info);

    ::close (descriptor);

    if (! renamed)
        ::unlink (temporary.getFullPathName().toRawUTF8());

    return stamp;
}

std::optional<FileStamp> write (const juce::File& file, const KeptIndex& index, const KeptIndex::Stop& stop)
{
    // What the reader would refuse is never written (the text's own size
    // says what fits() says, without going through the entries twice).
    const auto text = index.toText (stop);

    if (stop != nullptr && stop())
        return std::nullopt;

    if (index.size() > KeptIndex::maxEntries || (juce::int64) text.size() > KeptIndex::maxBytes)
    {
        logLine (log::error, "could not write " + file.getFullPathName() + ": more than an index may hold");
        return std::nullopt;
    }

    const auto written = writeWhole (file, text, Durability::onDisk, stop);

    if (! written.has_value() && ! (stop != nullptr && stop()))
        logLine (log::error, "could not write " + file.getFullPathName());

    return written;
}

void removeStaleTemporaries (const juce::File& folder, const std::function<bool (const juce::String&)>& isTarget)
{
    // A write takes seconds at most, even of a full index on a busy disk.
    constexpr juce::int64 staleAfterMs = 10 * 60 * 1000;

    const auto removed = stale_entries::remove (folder, juce::Time::currentTimeMillis() - staleAfterMs, [&] (const folder_entries::Entry& entry)
    {
        const auto target = targetOfTemporary (entry.name);
        return entry.kind == folder_entries::Entry::Kind::file && target.has_value() && isTarget (*target);
    });

    for (const auto& file : removed)
        logLine (log::info, "removed the temporary of a write that never ended, " + file.getFullPathName());
}

void removeStaleTemporaries (const juce::File& file)
{
    removeStaleTemporaries (file.getParentDirectory(), [&] (const juce::String& target) { return target == file.getFileName(); });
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

WriteLock::WriteLock (const juce::File& indexFile, int waitForMs, const std::function<bool()>& giveUp)
{
    const auto folder = indexFile.getParentDirectory();
    const auto lockFile = lockFileOf (indexFile);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitForMs);

    if (! shared_folders::make (folder))
    {
        failure = "its folder " + folder.getFullPathName() + " could not be made";
        return;
    }

    // The folder's lock keeps every process of this version out; the lock
    // file's, older versions too. The folder's comes first, so two writers
    // never hold one each and wait for the other's.
    folderDescriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderDescriptor < 0)
    {
        failure = "its folder " + folder.getFullPathName() + " could not be opened: " + juce::String (std::strerror (errno));
        return;
    }

    if ((outcome = lockWithin (folderDescriptor, end, giveUp, failure)) != Outcome::held)
        return;

    juce::String lockFileFailure;
    descriptor = openLockFile (lockFile, lockFileFailure);

    // Processes of this version still take turns on the folder's lock: a
    // lock file that cannot be had leaves out older versions only, which
    // do without it already.
    if (descriptor < 0)
    {
        logOnce (log::warn, lockFile.getFullPathName(),
                 "the kept-downloads index's lock file " + lockFile.getFullPathName() + " cannot be used (" + lockFileFailure
                     + "): older versions of the plug-in write the index without waiting for this one");
        return;
    }

    juce::String lockFailure;

    if ((outcome = lockWithin (descriptor, end, giveUp, lockFailure)) == Outcome::failed)
    {
        logOnce (log::warn, lockFile.getFullPathName(),
                 "the kept-downloads index's lock file " + lockFile.getFullPathName() + " cannot be locked (" + lockFailure
                     + "): older versions of the plug-in write the index without waiting for this one");
        outcome = Outcome::held;
    }
}

WriteLock::~WriteLock()
{
    // Closing a descriptor releases its lock; the lock file's goes first.
    if (descriptor >= 0)
        ::close (descriptor);

    if (folderDescriptor >= 0)
        ::close (folderDescriptor);
}

juce::File WriteLock::lockFileOf (const juce::File& indexFile)
{
    return indexFile.getSiblingFile (indexFile.getFileName() + ".lock");
}

bool syncFolder (const juce::File& folder, const KeptIndex::Stop& stop)
{
    const auto descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    const auto synced = stoppable_sync::sync (descriptor, stoppable_sync::What::everything, stop) == stoppable_sync::Outcome::synced;
    ::close (descriptor);
    return synced;
}

} // namespace quill_ark::kept_index_file
