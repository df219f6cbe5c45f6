#pragma once

#include "ServiceThread.h"

#include <functional>

namespace quill_ark
{

/** Runs one piece of work at a time on a thread of its own, so slow work
    (zipping files, waiting for another program) never holds up the thread
    that asks for it. The work sees its stop request through api::shouldStop()
    and must return soon after it; the owner destroys the job (or calls
    cancelAndWait()) before anything the work uses goes. */
class BackgroundJob : private ServiceThread
{
public:
    explicit BackgroundJob (const juce::String& threadName);
    ~BackgroundJob() override;

    /** Starts the work unless earlier work is still running; returns whether
        it started (false too when no thread could be had). Owner's thread. */
    bool start (std::function<void()> work);

    /** Whether work is running (until its thread has ended). Any thread. */
    bool isBusy() const { return isRunning(); }

    /** Asks the work to stop and waits, without a time-out, until it has
        returned. Owner's thread, never the job's own. */
    void cancelAndWait() { stopService(); }

private:
    void runService() override;

    std::function<void()> work;

    JUCE_DECLARE_NON_COPYABLE (BackgroundJob)
};

} // namespace quill_ark
