#include "ServiceThread.h"

namespace quill_ark
{

ServiceThread::ServiceThread (const juce::String& name)
    : juce::Thread (name)
{
}

ServiceThread::~ServiceThread()
{
    // A subclass that forgot to stop its thread would leave run() calling a
    // destroyed object; stopping here is too late for it, so say so loudly.
    jassert (! isThreadRunning());
    stopService();
}

void ServiceThread::startService()
{
    if (isThreadRunning())
        return;

    token.reset();
    startThread();
}

void ServiceThread::stopService()
{
    jassert (juce::Thread::getCurrentThread() != this);

    signalThreadShouldExit();
    token.cancel();
    notify();

    // No time-out: juce::Thread kills a thread that outlives stopThread's.
    waitForThreadToExit (-1);
}

void ServiceThread::run()
{
    const api::ScopedCancelToken scope (token);
    runService();
}

} // namespace quill_ark
