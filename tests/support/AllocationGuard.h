#pragma once

#include <cstddef>

namespace quill_ark::testing
{

/** Counts heap allocations made by the current thread while it lives, so a
    test can prove that audio-thread code allocates nothing. Works through a
    replacement of the global operator new in the test binary. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t count() const;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    bool wasCounting;
    std::size_t startCount;
};

} // namespace quill_ark::testing
