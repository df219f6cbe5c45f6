#include "JobQueue.h"

#include "Guarded.h"

#include <algorithm>
#include <iterator>

namespace quill_ark
{

JobQueue::JobQueue (const juce::String& name)
    : ServiceThread (name),
      jobDescription ("a job on " + name)
{
}

JobQueue::~JobQueue()
{
    cancelAndWait();
}

void JobQueue::enqueueLocked (Job job)
{
    auto queued = queue.end();

    if (job.key.isNotEmpty())
        queued = std::find_if (queue.begin(), queue.end(), [&] (const Job& j) { return j.key == job.key; });

    if (queued != queue.end())
        *queued = std::move (job);
    else
        queue.push_back (std::move (job));
}

void JobQueue::startForQueued()
{
    if (startService())
    {
        wakeUp();
        return;
    }

    std::deque<Job> answered;

    {
        const juce::ScopedLock sl (lock);
        // Jobs without an answer stay, in their order, for a later start.
        const auto firstAnswerable = std::stable_partition (queue.begin(), queue.end(), [] (const Job& j) { return j.refused == nullptr; });
        std::move (firstAnswerable, queue.end(), std::back_inserter (answered));
        queue.erase (firstAnswerable, queue.end());
    }

    // Outside the lock, as a job runs: an answer reaches its owner, who may
    // ask the queue how it is.
    for (auto& job : answered)
        guarded::run ("jobs", "the answer to " + jobDescription + " that could not run", job.refused);
}

void JobQueue::post (std::function<void()> job, const juce::String& coalesceKey, std::function<void()> refused)
{
    {
        const juce::ScopedLock sl (lock);
        enqueueLocked ({ std::move (job), coalesceKey, std::move (refused) });
    }

    startForQueued();
}

void JobQueue::supersede (std::function<void()> job, const juce::String& key, std::function<void()> refused)
{
    jassert (key.isNotEmpty());

    {
        const juce::ScopedLock sl (lock);

        // Under the lock no job starts, so the one cancelled here is never
        // the new one.
        if (running != nullptr && runningKey == key)
            running->cancel();

        enqueueLocked ({ std::move (job), key, std::move (refused) });
    }

    startForQueued();
}

int JobQueue::dropQueued()
{
    std::deque<Job> dropped;

    {
        const juce::ScopedLock sl (lock);
        dropped.swap (queue);
    }

    // What the jobs hold is released here, outside the lock.
    return (int) dropped.size();
}

void JobQueue::cancelRunning()
{
    std::shared_ptr<api::CancelToken> runningToken;

    {
        const juce::ScopedLock sl (lock);
        runningToken = running;
    }

    if (runningToken != nullptr)
        runningToken->cancel();
}

void JobQueue::cancelAndWait()
{
    dropQueued();
    cancelRunning();
    stopService();
}

bool JobQueue::isIdle() const
{
    const juce::ScopedLock sl (lock);
    return queue.empty() && running == nullptr;
}

bool JobQueue::isRunningJob() const
{
    const juce::ScopedLock sl (lock);
    return running != nullptr;
}

void JobQueue::runService()
{
    while (! threadShouldExit())
    {
        std::function<void()> work;
        auto jobToken = std::make_shared<api::CancelToken>();

        {
            const juce::ScopedLock sl (lock);

            if (! queue.empty())
            {
                work = std::move (queue.front().work);
                runningKey = queue.front().key;
                queue.pop_front();
                running = jobToken;
            }
        }

        if (work == nullptr)
        {
            wait (-1);
            continue;
        }

        {
            const api::ScopedCancelToken scope (*jobToken);

            // A job that throws has failed: the fence logs it, and the
            // queue clears it and goes on with the next one. Unfenced, the
            // exception would end this thread in silence with the job still
            // marked as running.
            if (! api::shouldStop())
                guarded::run ("jobs", jobDescription, work);

            work = nullptr; // what the job held goes on this thread, before it counts as done
        }

        const juce::ScopedLock sl (lock);
        running = nullptr;
        runningKey.clear();
    }
}

} // namespace quill_ark
