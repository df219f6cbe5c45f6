#pragma once

#include "CancelToken.h"

namespace quill_ark
{

/** Asks a thread to exit, wakes it and waits for it without a time-out:
    juce::Thread::stopThread kills a thread that outlives its time-out, which
    ends the process. The thread must look at threadShouldExit() often. Any
    thread except the one stopped. */
void stopWithoutKilling (juce::Thread& thread);

/** A worker thread that is stopped by cancelling its work, never killed.
    Every request made on it uses its CancelToken, so stopService() ends a
    request in flight at once and then waits for run to return.

    Subclasses implement runService(), loop while !threadShouldExit(), and
    idle with wait(); they must call stopService() in their own destructor
    (before their members go). */
class ServiceThread : protected juce::Thread
{
public:
    explicit ServiceThread (const juce::String& threadName);
    ~ServiceThread() override;

    /** Starts the thread (again) with a fresh token unless it runs, and
        returns whether it runs. A thread the system will not start (no
        memory or threads left to give) is logged as an error; the caller
        answers the work it wanted the thread for as failed. Owner's
        thread. */
    bool startService();

    /** Asks the thread to exit, cancels its request in flight, wakes it and
        waits without a time-out for it to finish. Any thread except the
        service's own. */
    void stopService();

    /** Wakes the thread when it idles in wait(). Any thread. */
    void wakeUp() { notify(); }

    bool isRunning() const { return isThreadRunning(); }

   #if QUILLARK_TEST_HOOKS
    /** Test builds: while true, every service thread fails to start, as
        when the system has no memory or threads to give. Any thread. */
    static void setStartsFailForTesting (bool fail);
   #endif

    /** The token of the thread's requests, e.g. to pass to api::download.
        Any thread. */
    api::CancelToken& getCancelToken() noexcept { return token; }

protected:
    /** The thread's work; runs on the service thread with its token
        installed for every request. */
    virtual void runService() = 0;

    using juce::Thread::threadShouldExit;
    using juce::Thread::wait;

private:
    void run() final;

    api::CancelToken token;
};

} // namespace quill_ark
