/*
 * Keeps per-thread tallies of allocator calls, operator calls and bytes, recorded only while the
 * thread's guard flag is set between beginCountingAllocations and endCountingAllocations. When
 * counting is compiled in, malloc, calloc, realloc and free forward to glibc's __libc_ functions
 * and note each block by its usable size. The operators new and delete reach the replaced malloc
 * and free, so most of them count in both tallies. Aligned new uses posix_memalign, which is not
 * replaced, so its block is noted by hand.
 */
#include "CountingAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace
{
    // Plain thread-locals without constructors: reading them never allocates.
    thread_local bool guarded = false;
    thread_local long allocatorCalls = 0;
    thread_local long operatorCalls = 0;
    thread_local long long bytesAllocated = 0, bytesHeld = 0, peakBytesHeld = 0;

    // Every hook checks the calling thread's own flag, so other threads' allocations never touch
    // these counts.
    inline void noteAllocatorCall() noexcept { if (guarded) ++allocatorCalls; }
    inline void noteOperatorCall() noexcept  { if (guarded) ++operatorCalls; }

    /** A block the allocator gave out, or takes back; counted by its usable size, the same
        both ways. */
    inline void noteBlockGiven (void* p) noexcept
    {
        if (! guarded || p == nullptr)
            return;
        // The usable size can exceed the requested size, so the totals follow what the allocator
        // handed out rather than what callers asked for.
        const auto size = (long long) malloc_usable_size (p);
        bytesAllocated += size;
        bytesHeld += size;
        peakBytesHeld = std::max (peakBytesHeld, bytesHeld);
    }

    inline void noteBlockTaken (void* p) noexcept
    {
        // A block allocated before counting began and freed inside it still lowers bytesHeld,
        // which can then go below zero.
        if (guarded && p != nullptr)
            bytesHeld -= (long long) malloc_usable_size (p);
    }
}

void brommel_test::beginCountingAllocations() noexcept
{
    // The counters are zeroed before the guard goes up, so the reset itself is never recorded.
    allocatorCalls = operatorCalls = 0;
    bytesAllocated = bytesHeld = peakBytesHeld = 0;
    guarded = true;
}

brommel_test::AllocationCounts brommel_test::endCountingAllocations() noexcept
{
    // The guard drops first; nothing done after this line, building the result included, is
    // counted.
    guarded = false;
    return { allocatorCalls, operatorCalls, bytesAllocated, peakBytesHeld };
}

#if BROMMEL_COUNT_ALLOCATIONS
namespace
{
    inline void* given (void* p) noexcept { noteBlockGiven (p); return p; }
}

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)                 { noteAllocatorCall(); return given (__libc_malloc (size)); }
    void* calloc (size_t count, size_t size)   { noteAllocatorCall(); return given (__libc_calloc (count, size)); }
    // free(nullptr) is not counted as a call, since it does no work.
    void free (void* p)                        { if (p != nullptr) noteAllocatorCall(); noteBlockTaken (p); __libc_free (p); }

    void* realloc (void* p, size_t size)
    {
        noteAllocatorCall();
        // Sized before the call: a block that realloc has moved is freed and may not be asked.
        noteBlockTaken (p);
        void* q = __libc_realloc (p, size);
        // A null result with a nonzero size means realloc failed and p is still held, so it is
        // counted back in. With size 0 a null result means p was freed, and it stays taken.
        if (q == nullptr && size != 0)
            noteBlockGiven (p); // failed: the old block is still held
        // given ignores a null pointer, so a failed or zero-size realloc adds no bytes.
        return given (q);
    }
}

namespace
{
    void* allocate (std::size_t size)
    {
        noteOperatorCall();
        // A zero-size request asks for one byte, so a successful new always returns a distinct
        // non-null pointer; a null from malloc becomes std::bad_alloc.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        noteOperatorCall();
        void* p = nullptr;
        // posix_memalign needs an alignment of at least sizeof(void*), so smaller requested
        // alignments are raised to it.
        if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size) != 0)
            throw std::bad_alloc();
        noteBlockGiven (p); // posix_memalign is not replaced; the free that returns it is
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
// The nothrow forms turn the bad_alloc from allocate into a null return.
void* operator new (std::size_t n, const std::nothrow_t&) noexcept            { try { return allocate (n); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept          { try { return allocate (n); } catch (...) { return nullptr; } }
void* operator new (std::size_t n, std::align_val_t a)                        { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a)                      { return allocateAligned (n, a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept   { try { return allocateAligned (n, a); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { try { return allocateAligned (n, a); } catch (...) { return nullptr; } }

// Every delete form ignores size and alignment and goes to free, which also releases blocks from
// posix_memalign.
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
