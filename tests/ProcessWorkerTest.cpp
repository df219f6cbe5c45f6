/*
 * Checks a worker that runs posted jobs on one background thread, recording what ran in a journal
 * shared between threads. One test blocks the worker inside its first job so that later posts have
 * to queue, then reads the order in which they ran. The other shares the worker between two
 * holders and releases them in turn, with a job still running.
 */
#include "foundation/CancelToken.h"
#include "foundation/ProcessWorker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <optional>

using namespace quill_ark;

namespace
{
/** What the jobs did, in order, from the worker thread. */
struct Journal
{
    void add (const juce::String& entry)
    {
        const std::lock_guard<std::mutex> l (mutex);
        entries.add (entry);
        added.signal();
    }

    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return entries;
    }

    bool waitForCount (int count)
    {
        // Counts the entries again after each wait of at most 10 ms, so a signal that came earlier
        // or stood for several entries does no harm; it gives up after about 5 s.
        for (int i = 0; i < 500 && get().size() < count; ++i)
            added.wait (10);

        return get().size() >= count;
    }

    mutable std::mutex mutex;
    juce::StringArray entries;
    juce::WaitableEvent added;
};
} // namespace

TEST (ProcessWorker, JobsRunOneAtATimeInOrderOnOneThreadAndAQueuedOneGivesWayToANewerOneOfItsKind)
{
    Journal journal;
    juce::WaitableEvent release;
    std::set<juce::Thread::ThreadID> threads;
    std::mutex threadsLock;
    ProcessWorker worker;

    auto note = [&] (const juce::String& name)
    {
        return [&, name]
        {
            {
                const std::lock_guard<std::mutex> l (threadsLock);
                threads.insert (juce::Thread::getCurrentThreadId());
            }

            journal.add (name);
        };
    };

    worker.post ([&] { journal.add ("first"); release.wait (10000); });
    ASSERT_TRUE (journal.waitForCount (1));

    worker.post (note ("estimate 1"), "estimate");
    worker.post (note ("log"));
    worker.post (note ("estimate 2"), "estimate");
    worker.post (note ("estimate 3"), "estimate");
    EXPECT_FALSE (worker.isIdle());
    release.signal();

    ASSERT_TRUE (journal.waitForCount (3));
    EXPECT_EQ (journal.get(), juce::StringArray ({ "first", "estimate 3", "log" }));
    // Read without threadsLock: each noted job stores its thread id before it adds to the journal,
    // and the third entry has been seen.
    EXPECT_EQ (threads.size(), 1u);
    EXPECT_NE (*threads.begin(), juce::Thread::getCurrentThreadId());

    // A job's entry appears before the job has returned, so idleness may lag behind the journal.
    for (int i = 0; i < 1000 && ! worker.isIdle(); ++i)
        juce::Thread::sleep (5);

    EXPECT_TRUE (worker.isIdle());
}

TEST (ProcessWorker, TheLastHolderGoingStopsTheRunningJobJoinsAndDropsTheQueue)
{
    Journal journal;
    std::optional<juce::SharedResourcePointer<ProcessWorker>> editor, processor;
    editor.emplace();
    processor.emplace();

    (*editor)->post ([&]
    {
        journal.add ("started");
        journal.add (api::pauseUnlessStopped (60000) ? "stopped" : "ran out");
    });
    (*editor)->post ([&] { journal.add ("queued"); });
    ASSERT_TRUE (journal.waitForCount (1));

    // The editor goes; the processor's share keeps the job running.
    editor.reset();
    EXPECT_EQ (journal.get(), juce::StringArray ({ "started" }));

    const auto before = juce::Time::getMillisecondCounter();
    processor.reset();

    // The destructor returned only once the job had: nothing runs detached.
    EXPECT_EQ (journal.get(), juce::StringArray ({ "started", "stopped" }));
    // An unheeded stop would take the full 60 s pause, well past this limit.
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 30000u);
}
