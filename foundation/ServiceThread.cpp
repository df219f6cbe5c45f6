#include "ServiceThread.h"

namespace quill_ark
{

void stopWithoutKilling (juce::Thread& thread)
{
    jassert (juce::Thread::getCurrentThread() != &thread);

    thread.signalThreadShouldExit();
    thread.notify();
    thread.waitForThreadToExit (-1);
}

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
    signalThreadShouldExit();
    token.cancel();
    stopWithoutKilling (*this);
}

void ServiceThread::run()
{
    const api::ScopedCancelToken scope (token);
    runService();
}

} // namespace quill_ark
