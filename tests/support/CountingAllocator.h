#pragma once

// Counts the calls a thread makes to the allocator while it runs a piece of code, and the
// bytes it allocates. CountingAllocator.cpp replaces the global operators new and delete and,
// because JUCE's buffers (and C libraries such as expat) allocate with malloc, also malloc,
// calloc, realloc and free; every call counts while the calling thread is inside
// countAllocations. Link that file into a program of its
// own: it replaces the allocation functions for the whole process. A program that loads a
// plug-in binary must also export them (ENABLE_EXPORTS), so that the plug-in binds to them.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define BROMMEL_COUNT_ALLOCATIONS 0 // the sanitizers own the allocator
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define BROMMEL_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef BROMMEL_COUNT_ALLOCATIONS
 #define BROMMEL_COUNT_ALLOCATIONS 1
#endif

namespace brommel_test
{
    struct AllocationCounts
    {
        long allocator = 0; // malloc, calloc, realloc, free
        long operators = 0; // new and delete in all their forms

        /** Bytes the thread allocated in all (as the allocator's usable sizes), and the most it
            held at one time beyond what it held at the start. A block allocated before the
            start and freed inside lowers what it holds, so the peak may read a little low. */
        long long bytesAllocated = 0;
        long long peakBytesHeld = 0;
    };

    void beginCountingAllocations() noexcept;
    AllocationCounts endCountingAllocations() noexcept;

    /** Runs f and returns the allocation calls the current thread made inside it. */
    template <typename Function>
    AllocationCounts countAllocations (Function&& f)
    {
        beginCountingAllocations();
        f();
        return endCountingAllocations();
    }
}
