#include "ProcessWorker.h"

#include "Log.h"

namespace quill_ark
{

ProcessWorker::ProcessWorker()
    : ServiceThread ("Quillark worker")
{
}

ProcessWorker::~ProcessWorker()
{
    stopService();

    const juce::ScopedLock sl (lock);

    if (! queue.empty() && log::isEnabled (log::info))
        log::write (log::info, "plugin", "dropping " + juce::String ((int) queue.size()) + " background job(s) at shutdown");

    queue.clear();
}

void ProcessWorker::post (std::function<void()> job, const juce::String& coalesceKey)
{
    {
        const juce::ScopedLock sl (lock);
        auto queued = queue.end();

        if (coalesceKey.isNotEmpty())
            queued = std::find_if (queue.begin(), queue.end(), [&] (const Job& j) { return j.key == coalesceKey; });

        if (queued != queue.end())
            queued->work = std::move (job);
        else
            queue.push_back ({ std::move (job), coalesceKey });
    }

    startService();
    wakeUp();
}

bool ProcessWorker::isIdle() const
{
    const juce::ScopedLock sl (lock);
    return queue.empty() && ! running;
}

void ProcessWorker::runService()
{
    while (! threadShouldExit())
    {
        std::function<void()> work;

        {
            const juce::ScopedLock sl (lock);

            if (! queue.empty())
            {
                work = std::move (queue.front().work);
                queue.pop_front();
                running = true;
            }
        }

        if (work == nullptr)
        {
            wait (-1);
            continue;
        }

        work();
        work = nullptr; // what the job held goes on this thread, before it counts as done

        const juce::ScopedLock sl (lock);
        running = false;
    }
}

} // namespace quill_ark
