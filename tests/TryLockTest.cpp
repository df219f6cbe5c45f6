#include "plugin/TryLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quill_ark
{
namespace
{

// What the audio thread relies on: a try while another thread holds the lock
// fails at once, and one after the holder lets go succeeds; a blocking taker
// waits for the holder and gets the lock after it.
TEST (TryLock, ATryFailsWhileHeldAndAWaiterGetsItOnceReleased)
{
    TryLock lock;
    std::atomic<bool> holding { false }, release { false }, waiterHas { false };

    std::thread holder ([&]
    {
        const TryLock::ScopedLockType held (lock);
        holding = true;

        while (! release)
            std::this_thread::yield();
    });

    while (! holding)
        std::this_thread::yield();

    {
        const TryLock::ScopedTryLockType attempt (lock);
        EXPECT_FALSE (attempt.isLocked());
    }

    std::thread waiter ([&]
    {
        const TryLock::ScopedLockType held (lock);
        waiterHas = true;
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (waiterHas) << "the waiter took a lock that was held";

    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE (waiterHas);

    const TryLock::ScopedTryLockType attempt (lock);
    EXPECT_TRUE (attempt.isLocked());
}

} // namespace
} // namespace quill_ark
