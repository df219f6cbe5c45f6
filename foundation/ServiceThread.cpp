#include "ServiceThread.h"

#include "Log.h"

#include <atomic>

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

namespace
{
#if QUILLARK_TEST_HOOKS
std::atomic<bool> startsFail { false };
#else
constexpr bool startsFail = false;
#endif
} // namespace

#if QUILLARK_TEST_HOOKS
void ServiceThread::setStartsFailForTesting (bool fail)
{
    startsFail = fail;
}
#endif

bool ServiceThread::startService()
{
    if (isThreadRunning())
        return true;

    token.reset();

    if (! startsFail && startThread())
        return true;

    if (log::isEnabled (log::error))
        log::write (log::error, "threads", "could not start the thread \"" + getThreadName() + "\": the system has no memory or threads to give");

    return false;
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
