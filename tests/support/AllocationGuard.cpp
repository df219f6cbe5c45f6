/*
 * Sends the plain and nothrow forms of operator new and delete through malloc and free, tallying
 * them per thread while a counter lives there. The tallies never go back: each counter notes them
 * when made and reports the difference, so counters can nest. Read and destroy a counter on the
 * thread that made it, innermost first.
 */
#include "AllocationGuard.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t deallocations = 0;

void* allocate (std::size_t size)
{
    // Counted before malloc is tried, so a failed attempt counts too.
    if (counting)
        ++allocations;

    // malloc (0) may return null, which would pass for exhaustion here.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateOrNull (std::size_t size) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void release (void* p) noexcept
{
    // Deleting null is legal and frees no block.
    if (counting && p != nullptr)
        ++deallocations;

    std::free (p);
}
} // namespace

// Every form that a plain delete may free is replaced, the nothrow ones too
// (std::stable_sort's buffer uses them): memory from the library's own new
// freed here would be a mismatch the address sanitizer reports.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }

namespace quill_ark::testing
{

ScopedAllocationCounter::ScopedAllocationCounter()
    : wasCounting (counting), startCount (allocations), startFreed (deallocations)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    // Restored, not cleared: an outer counter goes on counting after an inner one ends.
    counting = wasCounting;
}

std::size_t ScopedAllocationCounter::count() const
{
    // Made at 7 allocations and read at 10, it gives 3.
    return allocations - startCount;
}

std::size_t ScopedAllocationCounter::freed() const
{
    return deallocations - startFreed;
}

} // namespace quill_ark::testing
