#pragma once

#include "KeptIndex.h"

#include "foundation/FileStamp.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

/** The kept-downloads index file itself: telling one version of it from
    another without reading it, reading it, writing it whole, and the lock
    every process takes to fold changes into it. Any thread; each call waits
    for the disk. */
namespace quill_ark::kept_index_file
{

/** The stamp of the file as it is now (a link is not followed). */
FileStamp stampOf (const juce::File& file);

/** One reading of the file. */
struct Reading
{
    /** Taken before the text was read: a file replaced meanwhile shows as
        changed, and is read again, rather than passing for read. */
    FileStamp stamp;
    /** Nullopt when there is no index this code can read: no file, or one
        that is damaged, over the index's bounds, or not a regular file (a
        link, a FIFO, a device). */
    std::optional<KeptIndex> index;
    /** Whether the stop said to stop before the index was read whole: then
        `index` holds what was read so far, unfit for use, for the caller
        to let go of (a stop comes when the end has begun, which must not
        wait for it to be freed). */
    bool stopped = false;
};

Reading read (const juce::File& file, const KeptIndex::Stop& stop = {});

/** Whether a write waits until its bytes are on the disk (fdatasync) before
    it renames them into place, or leaves that to the system. */
enum class Durability
{
    onDisk,
    inMemory
};

/** Writes the bytes as the file, whole: into a temporary sibling of this
    write's own (foundation/TemporarySibling), renamed into place, making
    the folder first. The stamp of what it wrote, or nullopt when it could
    not or the stop said to stop before the rename, asked between pieces
    of the write and while the disk is waited for (foundation/
    StoppableSync): the temporary is then removed, nothing logged, and the
    file left as it was. */
std::optional<FileStamp> writeWhole (const juce::File& file, const std::string& bytes, Durability durability, const KeptIndex::Stop& stop = {});

/** Replaces the file whole through a temporary of this write's own, on the
    disk before it is renamed into place, so a reader never meets half a
    file, two processes never write into each other's temporary, and what
    the index held before a crash is either the old list or the new one.
    Returns the stamp of what it wrote; nullopt when it could not (logged
    as "could not write <path>", the previous file left as it was), also
    for an index over its bounds; nullopt, and nothing logged or written,
    when the stop said to stop. */
std::optional<FileStamp> write (const juce::File& file, const KeptIndex& index, const KeptIndex::Stop& stop = {});

/** Removes the temporaries of writes that ended without renaming theirs
    (a crash, a process killed): "<name>.<16 hex digits>.tmp" beside the
    file, untouched for longer than any write takes. Call it holding the
    WriteLock, so no write of this program's is under way. */
void removeStaleTemporaries (const juce::File& file);

/** The same for every file in the folder whose name the test accepts. */
void removeStaleTemporaries (const juce::File& folder, const std::function<bool (const juce::String& name)>& isTarget);

/** Moves a file this code cannot read to "<name>.unreadable" (or a free
    name beside it), so the list it holds is never written over. Only a
    file: whatever else holds the name makes the next write fail, as it
    should. */
void setAsideUnreadable (const juce::File& file);

/** Holds, for its life, the lock that makes a read, merge and write of the
    index one step for every process of the user: an advisory lock on the
    index's folder, which every process of this version takes first, and
    one on "<name>.lock" beside the index, which older versions take too
    (created once, never removed, as removing a lock file lets two
    processes lock two different files).

    Waits up to `waitMs` for a process that holds it, and less when the
    calling thread's work should stop (api::shouldStop); it never goes on
    without it: the caller leaves its changes where they are for the next
    writer. Something else at the lock file's path (a folder, a FIFO, a
    link) is moved aside, as "<name>.lock.aside" or a free name beside it,
    so that older versions lock it again; when it cannot be, the folder's
    lock still keeps this version's writers apart, and the log says so once
    in the process's life. */
class WriteLock
{
public:
    static constexpr int waitMs = 10000;

    enum class Outcome
    {
        held,
        /** Another process held it for the whole wait, or the wait was
            given up or stopped. */
        busy,
        /** It cannot be taken at all (the folder cannot be made or written,
            the lock file opened, or what is in its way moved). */
        failed
    };

    /** Waits up to waitForMs, asking giveUp (when given) between tries
        whether to stop waiting. */
    WriteLock (const juce::File& indexFile, int waitForMs = waitMs, const std::function<bool()>& giveUp = {});
    ~WriteLock();

    Outcome getOutcome() const noexcept { return outcome; }
    bool isHeld() const noexcept { return outcome == Outcome::held; }

    /** What failed, for the log; empty unless the outcome is failed. */
    const juce::String& getFailure() const noexcept { return failure; }

    /** The lock file of an index file. */
    static juce::File lockFileOf (const juce::File& indexFile);

private:
    int folderDescriptor = -1;
    int descriptor = -1;
    Outcome outcome = Outcome::failed;
    juce::String failure;

    JUCE_DECLARE_NON_COPYABLE (WriteLock)
};

/** Writes the file's folder entry to the disk (after a rename into it), so
    what is done next may count on it. Logs nothing; false on a failure, or
    when the stop said to stop before it reached the disk. */
bool syncFolder (const juce::File& folder, const KeptIndex::Stop& stop = {});

/** Moves whatever holds the path's name aside, as "<name>.aside" or a free
    name beside it, and logs "moved the <kind> at <what> <path> aside as
    <aside>": for what is in the way of one of the index's own files (its
    lock file, its journal's folder). Call it holding the index's lock (the
    folder's at least), so no other process of this program moves what
    another just made. True when the name is free afterwards; false, with
    `failure` saying why, when what holds it could not be moved. */
bool moveAside (const juce::File& path, const juce::String& what, juce::String& failure);

} // namespace quill_ark::kept_index_file
