#pragma once

#include "KeptIndex.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** The process's one thread for the kept-downloads index's background work,
    "Quillark kept index": it outlives the instances that asked for the
    work, so removing one, or closing its window, never waits for it. It
    ends when the library unloads or the process exits (a static's end, on
    the thread that unloads): the job under way is asked to stop and waited
    for (a fold of the journal stops at its next step, and is left to the
    next writer), queued jobs are dropped, and the thread joined. Nothing
    any store was asked is lost by that: every change is in the journal
    before a job is queued for it. */
namespace quill_ark::kept_index_worker
{

/** Queues the job (`refused` as JobQueue::post). False, with nothing
    queued, once the worker has ended. Any thread; from a job, only to
    queue work after the others. */
bool post (std::function<void()> job, std::function<void()> refused = {});

/** Whether jobs wait for the one running, which may then make way for them
    (by queueing the rest of its work again). Any thread. */
bool othersWaiting();

/** Ends the worker now, as the library's end does: the job under way is
    asked to stop and waited for, queued jobs are dropped, and nothing is
    queued any more. Once ended, it stays so. Any thread but the worker's. */
void end();

/** Whether the worker has begun to end. Any thread. */
bool isEnding();

/** Keeps the object for the rest of the process, never freed: what the end
    would otherwise free on its way (a heavy user's index in memory,
    100,000 entries each of their own, takes longer to free than the whole
    end may take) the system takes back with the process. Only once
    isEnding(). Any thread. */
void keepToTheEnd (std::shared_ptr<const void> object);

/** The index, to be shared by snapshots, whose last holder never frees it
    where it is: wherever that holder goes (the message thread dropping a
    snapshot of an index a rewrite replaced, the host's thread removing an
    instance), a heavy user's index is handed to the worker, which frees it
    in steps, or keeps it to the end once the end has begun. An index of a
    few entries is freed where it goes. Any thread. */
std::shared_ptr<const KeptIndex> share (KeptIndex index);

} // namespace quill_ark::kept_index_worker
