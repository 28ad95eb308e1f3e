#include "CountingAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
    // Plain thread-locals without constructors: reading them never allocates.
    thread_local bool guarded = false;
    thread_local long allocatorCalls = 0;
    thread_local long operatorCalls = 0;

    inline void noteAllocatorCall() noexcept { if (guarded) ++allocatorCalls; }
    inline void noteOperatorCall() noexcept  { if (guarded) ++operatorCalls; }
}

void brommel_test::beginCountingAllocations() noexcept
{
    allocatorCalls = operatorCalls = 0;
    guarded = true;
}

brommel_test::AllocationCounts brommel_test::endCountingAllocations() noexcept
{
    guarded = false;
    return { allocatorCalls, operatorCalls };
}

#if BROMMEL_COUNT_ALLOCATIONS
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)                 { noteAllocatorCall(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)   { noteAllocatorCall(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size)       { noteAllocatorCall(); return __libc_realloc (p, size); }
    void free (void* p)                        { if (p != nullptr) noteAllocatorCall(); __libc_free (p); }
}

namespace
{
    void* allocate (std::size_t size)
    {
        noteOperatorCall();
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        noteOperatorCall();
        void* p = nullptr;
        if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size) != 0)
            throw std::bad_alloc();
        return p;
    }

    void release (void* p) noexcept
    {
        if (p != nullptr)
            noteOperatorCall();
        std::free (p);
    }
}

void* operator new (std::size_t n)                                            { return allocate (n); }
void* operator new[] (std::size_t n)                                          { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept            { try { return allocate (n); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept          { try { return allocate (n); } catch (...) { return nullptr; } }
void* operator new (std::size_t n, std::align_val_t a)                        { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a)                      { return allocateAligned (n, a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept   { try { return allocateAligned (n, a); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { try { return allocateAligned (n, a); } catch (...) { return nullptr; } }

void operator delete (void* p) noexcept                                       { release (p); }
void operator delete[] (void* p) noexcept                                     { release (p); }
void operator delete (void* p, std::size_t) noexcept                          { release (p); }
void operator delete[] (void* p, std::size_t) noexcept                        { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept                { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept              { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                     { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                   { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept        { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept      { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
#endif
