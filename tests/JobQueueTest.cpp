/*
 * Tests a queue that runs posted jobs one after another on a thread of its own: how it stops,
 * drops and replaces jobs, and what it does when a job throws or its thread cannot start. The jobs
 * write entries into a Journal, and the test thread waits for an entry before it takes the next
 * step, so the expected order does not hang on timing. In each test the journal is declared before
 * the queue and so outlives the jobs that point to it.
 */
#include "foundation/CancelToken.h"
#include "foundation/JobQueue.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>

using namespace quill_ark;

namespace
{
/** What the jobs did, in order, from the queue's thread. */
class Journal
{
public:
    void add (const juce::String& entry)
    {
        // Jobs add entries on the queue's thread while the test thread reads them, so both sides
        // take the lock.
        const std::lock_guard<std::mutex> l (mutex);
        entries.add (entry);
    }

    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        // Returns a copy made under the lock, so callers can search or compare it while jobs go on
        // adding.
        return entries;
    }

    /** Waits (up to 10 s) until the journal holds the entry. */
    bool waitFor (const juce::String& entry) const
    {
        // Polls 2000 times at 5 ms, which makes the 10 s. The lock is taken only inside get(),
        // never during the sleep, so the job can add its entry.
        for (int i = 0; i < 2000 && ! get().contains (entry); ++i)
            juce::Thread::sleep (5);

        // One more look after the loop finds an entry that came during the last sleep.
        return get().contains (entry);
    }

    /** A job that notes its start, then works in small steps until it is
        asked to stop (or a minute passes) and notes which came first. */
    std::function<void()> untilStopped (const juce::String& name)
    {
        // The job holds a plain pointer to the journal, so the journal must live until the queue
        // has finished with the job.
        return [this, name]
        {
            add (name + " started");
            // The pause answers true when a stop was asked for and false when the full minute went
            // by. The second entry thus proves whether the queue really passed the request on.
            add (name + (api::pauseUnlessStopped (60000) ? " stopped" : " ran out"));
        };
    }

    std::function<void()> note (const juce::String& name)
    {
        return [this, name] { add (name); };
    }

private:
    // Mutable, so that the const readers can lock it.
    mutable std::mutex mutex;
    juce::StringArray entries;
};
} // namespace

TEST (JobQueue, GoingAsksTheRunningJobToStopWaitsForItAndDropsTheRest)
{
    Journal journal;
    // Held in an optional so that the test can destroy the queue at a chosen moment and still look
    // at the journal.
    std::optional<JobQueue> queue;
    queue.emplace ("test queue");

    queue->post (journal.untilStopped ("long"));
    queue->post (journal.note ("queued"));
    // Without this wait the queue could be gone before the job began, and there would be no
    // running job to stop.
    ASSERT_TRUE (journal.waitFor ("long started"));
    EXPECT_TRUE (queue->isRunningJob());

    queue.reset();

    // Returned only once the job had, and the job ended because it was asked.
    EXPECT_EQ (journal.get(), juce::StringArray ({ "long started", "long stopped" }));
}

TEST (JobQueue, CancellingTheRunningJobLeavesTheQueueGoingAndCancelAndWaitLeavesItUsable)
{
    Journal journal;
    JobQueue queue ("test queue");

    queue.post (journal.untilStopped ("first"));
    queue.post (journal.note ("second"));
    ASSERT_TRUE (journal.waitFor ("first started"));

    queue.cancelRunning();
    // The second job can only start once the first has ended, so its entry shows that the cancel
    // reached the running job and left the queued one in place.
    ASSERT_TRUE (journal.waitFor ("second"));
    EXPECT_EQ (journal.get(), juce::StringArray ({ "first started", "first stopped", "second" }));

    queue.post (journal.untilStopped ("third"));
    queue.post (journal.note ("dropped"));
    ASSERT_TRUE (journal.waitFor ("third started"));
    queue.cancelAndWait();
    // Checked at once and without polling: when cancelAndWait returns, the running job must be
    // over and the queued one dropped.
    EXPECT_TRUE (queue.isIdle());
    EXPECT_EQ (journal.get().joinIntoString (","), "first started,first stopped,second,third started,third stopped");

    queue.post (journal.note ("after"));
    EXPECT_TRUE (journal.waitFor ("after"));
}

TEST (JobQueue, DroppingTheQueueLeavesTheRunningJobAlone)
{
    Journal journal;
    juce::WaitableEvent release;
    JobQueue queue ("test queue");

    // This job waits on the event and does not look for a stop request. It stays running until the
    // test signals it or 10 s pass.
    queue.post ([&] { journal.add ("running"); release.wait (10000); journal.add ("finished"); });
    queue.post (journal.note ("a"));
    queue.post (journal.note ("b"));
    ASSERT_TRUE (journal.waitFor ("running"));

    // Counts only the two waiting jobs, not the one that is running.
    EXPECT_EQ (queue.dropQueued(), 2);
    release.signal();
    ASSERT_TRUE (journal.waitFor ("finished"));
    // Jobs run in the order they were posted, so if a or b were still queued its entry would come
    // before c.
    queue.post (journal.note ("c"));
    ASSERT_TRUE (journal.waitFor ("c"));
    EXPECT_EQ (journal.get(), juce::StringArray ({ "running", "finished", "c" }));
}

TEST (JobQueue, ASupersedingJobEndsTheRunningOneOfItsKeyAndReplacesTheQueuedOne)
{
    Journal journal;
    JobQueue queue ("test queue");

    // Another kind of work is not touched.
    queue.post (journal.untilStopped ("other"), "other");
    ASSERT_TRUE (journal.waitFor ("other started"));
    // Both estimates wait behind the running job. The second takes the place of the first, which
    // has the same key, so "estimate 1" never starts.
    queue.supersede (journal.untilStopped ("estimate 1"), "estimate");
    queue.supersede (journal.note ("estimate 2"), "estimate");
    EXPECT_EQ (journal.get(), juce::StringArray ({ "other started" }));
    queue.cancelRunning();
    ASSERT_TRUE (journal.waitFor ("estimate 2"));
    EXPECT_EQ (journal.get(), juce::StringArray ({ "other started", "other stopped", "estimate 2" }));

    // A running job of the same kind is ended for the newer one.
    queue.supersede (journal.untilStopped ("estimate 3"), "estimate");
    ASSERT_TRUE (journal.waitFor ("estimate 3 started"));
    // Now the job with this key is already running, so it is asked to stop and its successor
    // follows it.
    queue.supersede (journal.note ("estimate 4"), "estimate");
    ASSERT_TRUE (journal.waitFor ("estimate 4"));
    EXPECT_EQ (journal.get().joinIntoString (","),
               "other started,other stopped,estimate 2,estimate 3 started,estimate 3 stopped,estimate 4");
}

TEST (JobQueue, AJobThatThrowsEndsAsFailedIsLoggedOnceAndTheQueueGoesOn)
{
    const quill_ark::testing::LogCapture log (log::error);
    Journal journal;
    JobQueue queue ("throwing queue");

    queue.post ([] { throw std::runtime_error ("no room left"); });
    // An int carries no message, so the log names an unknown exception instead.
    queue.post ([] { throw 42; });
    queue.post (journal.note ("after"));

    ASSERT_TRUE (journal.waitFor ("after"));
    // The entry is written from inside the job, so the queue may still be busy for a moment after
    // it appears. That is why idleness is polled here.
    EXPECT_TRUE (quill_ark::testing::pumpUntil ([&] { return queue.isIdle(); }));
    EXPECT_EQ (log.count ("a job on throwing queue failed: no room left"), 1);
    EXPECT_EQ (log.count ("a job on throwing queue failed: an unknown exception"), 1);

    // The same thread takes later work too.
    queue.post (journal.note ("later"));
    EXPECT_TRUE (journal.waitFor ("later"));
}

TEST (JobQueue, AQueueWhoseThreadCannotStartSaysSoAndAnswersItsWaitingJobsAsFailed)
{
    const quill_ark::testing::LogCapture log (log::error);
    Journal journal;
    JobQueue queue ("starved queue");

    {
        // Thread starts fail only while this object lives, so the post after the block can start
        // the thread.
        const quill_ark::testing::ScopedThreadStartsFail noThreads;
        // The third argument is called in place of the job when the thread cannot start. The next
        // post gives none, so its job stays queued.
        queue.post (journal.note ("answerable ran"), {}, [&] { journal.add ("answerable refused"); });
        queue.post (journal.note ("unanswerable ran"));
        queue.supersede (journal.note ("superseding ran"), "key", [&] { journal.add ("superseding refused"); });
    }

    // Read without waiting, so the refusals must have been made by the time the posts returned.
    EXPECT_EQ (journal.get(), juce::StringArray ({ "answerable refused", "superseding refused" }));
    // Each of the three posts tries to start the thread again, and each failure is logged.
    EXPECT_EQ (log.count ("could not start the thread \"starved queue\""), 3);
    EXPECT_FALSE (queue.isIdle()) << "a job without an answer waits for the thread";

    // A later post starts the thread: the job that waited runs, the
    // answered ones never do.
    queue.post (journal.note ("later"));
    ASSERT_TRUE (journal.waitFor ("later"));
    EXPECT_EQ (journal.get(), juce::StringArray ({ "answerable refused", "superseding refused", "unanswerable ran", "later" }));
}
