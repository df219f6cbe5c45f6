#pragma once

#include "ServiceThread.h"

#include <deque>
#include <functional>

namespace quill_ark
{

/** The process's one thread for small background work of the editors (the
    token estimate, the export log, revealing files), shared through
    juce::SharedResourcePointer<ProcessWorker> by every processor and editor:
    it exists while one of them does, and when the last one goes its
    destructor cancels the request in flight, drops what is still queued and
    joins the thread. No work ever runs on a detached thread.

    Jobs run one at a time in the order they were posted, on the thread
    "Quillark worker" (started with the first job), with the thread's cancel
    token installed, so their requests end at once when the worker goes.
    A job must touch only what it owns; it reaches an editor only through
    juce::MessageManager::callAsync and a weak reference. */
class ProcessWorker : private ServiceThread
{
public:
    ProcessWorker();
    ~ProcessWorker() override;

    /** Queues a job. When `coalesceKey` is not empty and a job with the same
        key is queued and not yet started, the new job takes its place (the
        older one never runs). Message thread. */
    void post (std::function<void()> job, const juce::String& coalesceKey = {});

    /** Whether no job is queued or running. Any thread. */
    bool isIdle() const;

private:
    struct Job
    {
        std::function<void()> work;
        juce::String key;
    };

    void runService() override;

    mutable juce::CriticalSection lock;
    std::deque<Job> queue;
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE (ProcessWorker)
};

} // namespace quill_ark
