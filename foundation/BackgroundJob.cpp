#include "BackgroundJob.h"

namespace quill_ark
{

BackgroundJob::BackgroundJob (const juce::String& name)
    : ServiceThread (name)
{
}

BackgroundJob::~BackgroundJob()
{
    stopService();
}

bool BackgroundJob::start (std::function<void()> newWork)
{
    if (isRunning())
        return false;

    // The thread has ended, so nothing else reads the work now.
    work = std::move (newWork);
    return startService();
}

void BackgroundJob::runService()
{
    if (work != nullptr)
        work();
}

} // namespace quill_ark
