#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace quill_ark
{

/** A lock that the audio thread only ever tries, and that another thread
    holds for a few assignments.

    juce::SpinLock releases with a sequentially consistent store, which on
    x86 is a locked exchange: a full fence on every block the audio thread
    runs. Releasing needs only a release store, a plain move there. Trying
    looks first, so a held lock costs a load, not a write to the line.

    `tryEnter` never waits (audio thread); `enter` spins briefly, then
    yields until it is free (any other thread). Not re-entrant. */
class TryLock
{
public:
    using ScopedLockType = juce::GenericScopedLock<TryLock>;
    using ScopedTryLockType = juce::GenericScopedTryLock<TryLock>;

    bool tryEnter() const noexcept
    {
        return ! held.load (std::memory_order_relaxed) && ! held.exchange (true, std::memory_order_acquire);
    }

    void enter() const noexcept
    {
        for (int attempt = 0; ! tryEnter(); ++attempt)
            if (attempt >= 20)
                juce::Thread::yield();
    }

    void exit() const noexcept
    {
        held.store (false, std::memory_order_release);
    }

private:
    mutable std::atomic<bool> held { false };
};

} // namespace quill_ark
