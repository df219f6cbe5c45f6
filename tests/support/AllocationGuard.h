#pragma once

#include <cstddef>

namespace quill_ark::testing
{

/** Counts heap allocations made, and blocks freed, by the current thread
    while it lives, so a test can prove that audio-thread code allocates
    nothing, or that a thread leaves a large free to another. Works through
    a replacement of the global operator new and delete in the test binary. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t count() const;

    /** The blocks freed with operator delete on this thread meanwhile. */
    std::size_t freed() const;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    bool wasCounting;
    std::size_t startCount;
    std::size_t startFreed;
};

} // namespace quill_ark::testing
