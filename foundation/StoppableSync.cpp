#include "StoppableSync.h"

#include <juce_core/juce_core.h>

#include <aio.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace quill_ark::stoppable_sync
{
namespace
{
Outcome waitingForIt (int descriptor, What what)
{
    const auto result = what == What::data ? ::fdatasync (descriptor) : ::fsync (descriptor);
    return result == 0 ? Outcome::synced : Outcome::failed;
}
} // namespace

Outcome sync (int descriptor, What what, const std::function<bool()>& stop)
{
    if (stop == nullptr)
        return waitingForIt (descriptor, what);

    if (stop())
        return Outcome::stopped;

    // The system writes the outcome into the request's block when the sync
    // ends, which may be after this call gave up on it: the block is then
    // left to it, never freed (a few hundred bytes, once per end at most).
    auto request = std::make_unique<aiocb>();
    request->aio_fildes = descriptor;
    request->aio_sigevent.sigev_notify = SIGEV_NONE;

    // Without a thread for it (the system has none to give), the sync is
    // waited for here.
    if (::aio_fsync (what == What::data ? O_DSYNC : O_SYNC, request.get()) != 0)
        return waitingForIt (descriptor, what);

    for (;;)
    {
        const auto state = ::aio_error (request.get());

        if (state != EINPROGRESS)
            return state == 0 && ::aio_return (request.get()) == 0 ? Outcome::synced : Outcome::failed;

        if (stop())
        {
            juce::ignoreUnused (request.release());
            return Outcome::stopped;
        }

        juce::Thread::sleep (1);
    }
}

} // namespace quill_ark::stoppable_sync
