#include "KeptIndexWorker.h"

#include "foundation/CancelToken.h"
#include "foundation/JobQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quill_ark::kept_index_worker
{
namespace
{
struct Worker
{
    std::mutex lock;
    /** Made with the first job; null again once ended. */
    std::unique_ptr<JobQueue> queue;
    bool ended = false;
    std::atomic<bool> ending { false };
    /** Jobs queued and not started. */
    std::atomic<int> waiting { 0 };
    /** What the end left to the system. */
    std::vector<std::shared_ptr<const void>> keptToTheEnd;
};

/** Never destroyed, so a call after the end finds it ended rather than gone. */
Worker& worker()
{
    static auto* const made = new Worker();
    return *made;
}

void endWorker()
{
    auto& w = worker();
    std::unique_ptr<JobQueue> ending;
    w.ending = true;

    {
        const std::lock_guard<std::mutex> sl (w.lock);
        w.ended = true;
        ending.swap (w.queue);
    }

    // Cancels, drops and joins; what the dropped jobs held goes here.
    ending.reset();
}

/** Indexes of up to this many entries are freed where their last holder
    lets go of them (well under a millisecond). */
constexpr int freedWhereItGoes = 1000;

/** An index handed to the worker: its job frees it in steps; what the end
    stops or drops is kept to the end. */
struct Handed
{
    std::unique_ptr<KeptIndex> index;

    ~Handed()
    {
        if (index != nullptr && isEnding())
            keepToTheEnd (std::shared_ptr<const KeptIndex> (std::move (index)));
    }
};

/** The deleter of a shared index: runs wherever its last holder goes. */
struct HandedToTheWorker
{
    void operator() (KeptIndex* index) const
    {
        auto handed = std::make_shared<Handed>();
        handed->index.reset (index);

        if (index->size() <= freedWhereItGoes || isEnding())
            return;

        post ([handed]
        {
            if (handed->index->clearInSteps ([] { return api::shouldStop(); }))
                handed->index.reset();
        });
    }
};

/** Ends the worker with the library. Statics go in the reverse order of
    their making: this one is made after the queue, and after the
    framework's record of the threads, which the end still uses. */
struct EndedWithTheLibrary
{
    EndedWithTheLibrary() { juce::Thread::getCurrentThread(); }
    ~EndedWithTheLibrary() { endWorker(); }
};
} // namespace

bool post (std::function<void()> job, std::function<void()> refused)
{
    auto& w = worker();
    const auto started = [&w] { --w.waiting; };

    {
        // Held while posting, so the queue is not ended meanwhile: a refused
        // answer, run within the post, must not post again.
        const std::lock_guard<std::mutex> sl (w.lock);

        if (w.ended)
            return false;

        if (w.queue == nullptr)
            w.queue = std::make_unique<JobQueue> ("Quillark kept index");

        ++w.waiting;
        w.queue->post ([started, job = std::move (job)]
        {
            started();
            job();
        }, {}, refused == nullptr ? std::function<void()>() : [started, refused = std::move (refused)]
        {
            started();
            refused();
        });
    }

    static EndedWithTheLibrary endedWithTheLibrary;
    return true;
}

void end()
{
    endWorker();
}

bool othersWaiting()
{
    return worker().waiting.load() > 0;
}

bool isEnding()
{
    return worker().ending.load();
}

void keepToTheEnd (std::shared_ptr<const void> object)
{
    jassert (isEnding());
    auto& w = worker();
    const std::lock_guard<std::mutex> sl (w.lock);
    w.keptToTheEnd.push_back (std::move (object));
}

std::shared_ptr<const KeptIndex> share (KeptIndex index)
{
    return std::shared_ptr<const KeptIndex> (new KeptIndex (std::move (index)), HandedToTheWorker());
}

} // namespace quill_ark::kept_index_worker
