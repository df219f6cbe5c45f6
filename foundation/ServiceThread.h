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
        answers the work it wanted the thread for as failed (as
        startForWaitingWork does). Owner's thread. */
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

    /** For work just queued: starts the thread unless it runs and wakes
        it, returning true. When the system will not start it, the work
        waiting for it is answered as failed at once, on the calling thread
        (answerWaitingAsFailed), and false is returned: nobody waits for a
        thread that is not there, and a later call tries the start again.
        Owner's thread. */
    bool startForWaitingWork();

    /** Takes every piece of work that waits for the thread out of the
        service's queue and answers it as failed, the way the service
        answers a failed request of that kind (and through the same path to
        its users). Called by startForWaitingWork on its caller's thread
        when the thread would not start; it must not start the thread. The
        default has nothing to answer. */
    virtual void answerWaitingAsFailed() {}

    using juce::Thread::threadShouldExit;
    using juce::Thread::wait;

private:
    void run() final;

    api::CancelToken token;
};

} // namespace quill_ark
