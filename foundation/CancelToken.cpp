/*
 * Stops blocking work through a flag, an event for sleepers and a list of sockets to shut down.
 * Each thread has a current token, which the free functions fall back on when none is given.
 */
#include "CancelToken.h"

#include <algorithm>
#include <sys/socket.h>

namespace quill_ark::api
{
namespace
{
thread_local CancelToken* currentToken = nullptr;
}

void CancelToken::cancel()
{
    // Set before the lock is taken: a socket attached earlier is in the list below, and a later
    // attachSocket() sees the flag and refuses.
    cancelled = true;

    {
        const std::lock_guard<std::mutex> lock (socketLock);

        // shutdown() does not block and wakes a poll() waiting on the socket;
        // the transfer closes the descriptor itself after it has detached it.
        for (auto socket : sockets)
            ::shutdown (socket, SHUT_RDWR);
    }

    wakeUp.signal();
}

void CancelToken::reset()
{
    cancelled = false;
    wakeUp.reset();
}

bool CancelToken::waitFor (int milliseconds)
{
    if (isCancelled())
        return true;

    // The event stays signalled until reset(), so a cancel() arriving just after the check above
    // still ends this wait at once.
    wakeUp.wait ((double) milliseconds);
    return isCancelled();
}

bool CancelToken::attachSocket (int socket)
{
    const std::lock_guard<std::mutex> lock (socketLock);

    if (isCancelled())
        return false;

    sockets.push_back (socket);
    return true;
}

// Must come before the descriptor is closed, or cancel() could shut down an unrelated socket that
// had been given the same number.
void CancelToken::detachSocket (int socket)
{
    const std::lock_guard<std::mutex> lock (socketLock);
    sockets.erase (std::remove (sockets.begin(), sockets.end(), socket), sockets.end());
}

ScopedCancelToken::ScopedCancelToken (CancelToken& token)
    : previous (currentToken)
{
    currentToken = &token;
}

ScopedCancelToken::~ScopedCancelToken()
{
    currentToken = previous;
}

CancelToken* ScopedCancelToken::current() noexcept
{
    return currentToken;
}

bool shouldStop (const CancelToken* token)
{
    // A given token replaces the thread's current one; the two are not combined.
    if (token == nullptr)
        token = currentToken;

    return (token != nullptr && token->isCancelled()) || juce::Thread::currentThreadShouldExit();
}

bool pauseUnlessStopped (int milliseconds)
{
    if (auto* token = currentToken)
        return token->waitFor (milliseconds) || shouldStop();

    // Without a token, look at the thread's exit flag a few times a second.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! shouldStop())
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= end)
            return false;

        // A pause of 120 ms sleeps about 50, 50 and 20 ms, checking for a stop between the sleeps.
        juce::Thread::sleep (juce::jmin (50, (int) (end - now)));
    }

    return true;
}

} // namespace quill_ark::api
