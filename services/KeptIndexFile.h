#pragma once

#include "KeptIndex.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

/** The kept-downloads index file itself: telling one version of it from
    another without reading it, reading it, writing it whole, and the lock
    every process takes to read, merge and write it. Any thread; each call
    waits for the disk. */
namespace quill_ark::kept_index_file
{

/** What tells one version of the file from another without reading it:
    every write renames a new file into place (a new inode), and an edit in
    place changes the size or the modification time. */
struct Stamp
{
    /** The error of looking the file up (ENOENT when there is none), 0 when
        it was found. */
    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t seconds = 0;
    long nanoseconds = 0;

    bool operator== (const Stamp& other) const noexcept;
    bool operator!= (const Stamp& other) const noexcept { return ! operator== (other); }
};

/** The stamp of the file as it is now (a link is not followed). */
Stamp stampOf (const juce::File& file);

/** One reading of the file. */
struct Reading
{
    /** Taken before the text was read: a file replaced meanwhile shows as
        changed, and is read again, rather than passing for read. */
    Stamp stamp;
    /** Nullopt when there is no index this code can read: no file, or one
        that is damaged, over the index's bounds, or not a regular file (a
        link, a FIFO, a device). */
    std::optional<KeptIndex> index;
};

Reading read (const juce::File& file);

/** Replaces the file whole through a temporary of this write's own, renamed
    into place, so a reader never meets half a file and two processes never
    write into each other's temporary. Returns the stamp of what it wrote;
    nullopt when it could not (logged as "could not write <path>", the
    previous file left as it was), also for an index over its bounds. */
std::optional<Stamp> write (const juce::File& file, const KeptIndex& index);

/** Moves a file this code cannot read to "<name>.unreadable" (or a free
    name beside it), so the list it holds is never written over. Only a
    file: whatever else holds the name makes the next write fail, as it
    should. */
void setAsideUnreadable (const juce::File& file);

/** Holds, for its life, the lock that makes a read, merge and write of the
    index one step for every process of the user: an advisory lock on
    "<name>.lock" beside it (created once, never removed, as removing a lock
    file lets two processes lock two different files). Waits up to
    waitMs for a process that holds it, then goes on without it (logged),
    as does a lock file that cannot be made: a writer never waits for ever. */
class WriteLock
{
public:
    static constexpr int waitMs = 10000;

    explicit WriteLock (const juce::File& indexFile);
    ~WriteLock();

    /** The lock file of an index file. */
    static juce::File lockFileOf (const juce::File& indexFile);

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (WriteLock)
};

} // namespace quill_ark::kept_index_file
