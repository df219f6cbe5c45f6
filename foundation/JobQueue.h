#pragma once

#include "ServiceThread.h"

#include <deque>
#include <functional>
#include <memory>

namespace quill_ark
{

/** Runs posted jobs one at a time, in the order they were posted, on a
    thread of its own that starts with the first job.

    A job is stopped by asking it, never by killing its thread: each job runs
    with a cancel token of its own installed, so once the queue cancels it
    api::shouldStop() turns true on its thread and a request it has in
    flight ends at once. A job must look at api::shouldStop() often (between
    blocks of a file, between requests) and return soon after it turns true.

    The owner posts, drops and cancels from its own thread (normally the
    message thread); the destructor drops what is queued, cancels the
    running job and waits for it without a time-out. A job touches only what
    it owns and reaches its owner through juce::MessageManager::callAsync
    and a weak reference.

    A job that throws ends as failed: its exception is logged once and the
    queue goes on with the next job. When the queue's thread cannot start
    (the system has no memory or threads to give), the log says so and
    every waiting job posted with a `refused` answer is answered with it
    instead of running; one without waits for a later post to start the
    thread. */
class JobQueue : private ServiceThread
{
public:
    explicit JobQueue (const juce::String& threadName);
    ~JobQueue() override;

    /** Queues a job. When `coalesceKey` is not empty and a job with the same
        key is queued and not yet started, the new job takes its place (the
        older one never runs). `refused`, when given, answers the job's owner
        as failed should the queue's thread not start: it runs on the posting
        thread, within this call, posts nothing to this queue, and reaches
        the owner as the job would (juce::MessageManager::callAsync and a
        weak reference). Any thread but the queue's own. */
    void post (std::function<void()> job, const juce::String& coalesceKey = {}, std::function<void()> refused = {});

    /** Posts the job with the key and, in the same step, cancels a running
        job of the same key: for work whose older answers nobody wants any
        more. The key must not be empty. Any thread but the queue's own. */
    void supersede (std::function<void()> job, const juce::String& key, std::function<void()> refused = {});

    /** Drops every job not yet started and returns how many there were; the
        running job goes on. Any thread but the queue's own. */
    int dropQueued();

    /** Asks the running job, if any, to stop, without waiting for it. Any
        thread. */
    void cancelRunning();

    /** Drops the queue, cancels the running job and waits until it has
        returned, however long that takes; posting works again afterwards.
        Any thread but the queue's own. */
    void cancelAndWait();

    /** Whether no job is queued or running. Any thread. */
    bool isIdle() const;

    /** Whether a job is running now. Any thread. */
    bool isRunningJob() const;

private:
    struct Job
    {
        std::function<void()> work;
        juce::String key;
        std::function<void()> refused;
    };

    void runService() override;

    /** Starts the thread for what is queued, or answers what can be
        answered when it will not start. */
    void startForQueued();

    /** Names the queue's jobs in the log line of one that failed. */
    const juce::String jobDescription;

    mutable juce::CriticalSection lock;
    std::deque<Job> queue;
    /** The running job's token and key; null and empty between jobs. */
    std::shared_ptr<api::CancelToken> running;
    juce::String runningKey;

    /** Queues or replaces a job; the caller holds the lock. */
    void enqueueLocked (Job job);

    JUCE_DECLARE_NON_COPYABLE (JobQueue)
};

} // namespace quill_ark
