/*
 * A named JobQueue that reports at info level the jobs shutdown discards.
 */
#include "ProcessWorker.h"

#include "Log.h"

namespace quill_ark
{

ProcessWorker::ProcessWorker()
    : JobQueue ("Quillark worker")
{
}

ProcessWorker::~ProcessWorker()
{
    // Dropped even when info logging is off.
    const auto dropped = dropQueued();

    if (dropped > 0 && log::isEnabled (log::info))
        log::write (log::info, "plugin", "dropping " + juce::String (dropped) + " background job(s) at shutdown");
}

} // namespace quill_ark
