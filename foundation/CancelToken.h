#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace quill_ark::api
{

/** A switch that ends the requests registered with it. A transfer registers
    its sockets here; cancel() shuts them down, so a request blocked on a
    silent server returns at once instead of at its time-out, and every later
    request that sees the token refuses to start. Once cancelled it stays
    cancelled until reset(). No lock is held while a transfer waits. */
class CancelToken
{
public:
    CancelToken() = default;

    /** Ends every transfer using this token and makes later ones refuse to
        start; wakes waitFor(). Any thread; never blocks. */
    void cancel();

    /** Any thread. */
    bool isCancelled() const noexcept { return cancelled.load(); }

    /** Makes the token usable again. Call only while no transfer uses it
        (for example before a service thread is started again). */
    void reset();

    /** Sleeps up to the given time; returns early, with true, when the token
        is cancelled. Called by the thread doing the work. */
    bool waitFor (int milliseconds);

    /** Registers a socket of a transfer in progress; false (and the transfer
        must give up) when the token is already cancelled. Transfer thread. */
    bool attachSocket (int socket);

    /** Unregisters a socket before it is closed. Transfer thread. */
    void detachSocket (int socket);

private:
    std::atomic<bool> cancelled { false };
    std::mutex socketLock;
    std::vector<int> sockets;
    juce::WaitableEvent wakeUp { true };

    JUCE_DECLARE_NON_COPYABLE (CancelToken)
};

/** Makes a token the one every request on this thread uses when none is
    passed explicitly, for the life of this object. Service threads install
    their own token this way (see ServiceThread). */
class ScopedCancelToken
{
public:
    explicit ScopedCancelToken (CancelToken& token);
    ~ScopedCancelToken();

    /** The token installed on the calling thread, or nullptr. */
    static CancelToken* current() noexcept;

private:
    CancelToken* previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedCancelToken)
};

/** Whether work on the calling thread should stop: its token (the one given,
    or the thread's current one) was cancelled, or its juce::Thread was asked
    to exit. Any thread, about itself. */
bool shouldStop (const CancelToken* token = nullptr);

/** Sleeps up to the given time on the calling thread, waking early when its
    work should stop (see shouldStop); returns whether it should. */
bool pauseUnlessStopped (int milliseconds);

} // namespace quill_ark::api
