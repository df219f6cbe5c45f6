#pragma once

#include "JobQueue.h"

namespace quill_ark
{

/** The process's one thread for small background work of the editors that
    nobody waits for (the export log, revealing files), shared through
    juce::SharedResourcePointer<ProcessWorker> by every processor and editor:
    it exists while one of them does, and when the last one goes its
    destructor drops what is still queued, cancels the job in flight and
    joins the thread. No work ever runs on a detached thread.

    Jobs run one at a time in the order they were posted, on the thread
    "Quillark worker" (see JobQueue). Work whose answer someone waits for
    runs on a queue of its own instead, so it never waits behind this. */
class ProcessWorker : public JobQueue
{
public:
    ProcessWorker();
    ~ProcessWorker() override;

    JUCE_DECLARE_NON_COPYABLE (ProcessWorker)
};

} // namespace quill_ark
