#pragma once

#include <functional>

/** Waiting for the disk without being held by it: a file's or a folder's
    sync runs in the C library's own asynchronous I/O (its threads run the
    library's code, never ours), while the calling thread looks every
    millisecond whether it should give up. A sync cannot be interrupted once
    the disk has it, and one on a busy disk may take most of a second: the
    thread that gives up leaves it to the system and returns at once, so
    the end of a plug-in's code (which joins that thread) never waits for
    the disk. Any thread. */
namespace quill_ark::stoppable_sync
{

enum class Outcome
{
    /** On the disk. */
    synced,
    /** The system said it could not be. */
    failed,
    /** Given up before it ended: it may reach the disk later, or not. */
    stopped
};

/** What of the file the sync has reach the disk. */
enum class What
{
    /** Its bytes and what reading them back needs (fdatasync): a file
        written before it is renamed into place. */
    data,
    /** Everything (fsync): a folder, after a rename into it. */
    everything
};

/** Has what was written through the descriptor reach the disk. Without a
    stop, waits however long that takes; with one, asks it every
    millisecond and gives up once it says so. After a stopped sync the
    caller may close the descriptor at once: a sync the system had not
    begun yet then finds it closed (or syncs whatever file took its
    number), which does no harm. */
Outcome sync (int descriptor, What what, const std::function<bool()>& stop);

} // namespace quill_ark::stoppable_sync
