// processBlock must not allocate or free memory: the audio thread may not wait for the
// allocator. This program replaces the global operators new and delete and, because JUCE's
// buffers allocate with malloc, also malloc, calloc, realloc and free; every call counts
// while the calling thread is inside a guarded region.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ProcessorDriving.h"
#include "../processor/ProcessorTestAccess.h"

#include <cstdlib>
#include <new>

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

namespace
{
    // Plain thread-locals without constructors: reading them never allocates.
    thread_local bool guarded = false;
    thread_local long allocatorCalls = 0;
    thread_local long operatorCalls = 0;

    inline void noteAllocatorCall() noexcept { if (guarded) ++allocatorCalls; }
    inline void noteOperatorCall() noexcept  { if (guarded) ++operatorCalls; }

    struct Counts { long allocator = 0, operators = 0; };

    /** Runs f and returns the allocation calls the current thread made inside it. */
    template <typename Function>
    Counts countAllocations (Function&& f)
    {
        allocatorCalls = operatorCalls = 0;
        guarded = true;
        f();
        guarded = false;
        return { allocatorCalls, operatorCalls };
    }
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

using brommel_test::fillNoise;
using brommel_test::setParameter;

// The guard itself must see what it is meant to catch, or the tests below prove nothing.
TEST (Allocation, TheCounterSeesAllocations)
{
    if (! BROMMEL_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    auto counts = countAllocations ([] { delete new int (3); });
    EXPECT_EQ (counts.operators, 2);

    counts = countAllocations ([] { juce::HeapBlock<float> block (1000); });
    EXPECT_EQ (counts.allocator, 2);

    counts = countAllocations ([] { juce::AudioBuffer<float> b (2, 64); b.setSize (2, 4096); });
    EXPECT_GT (counts.allocator, 0);

    // The one allocation processBlock may make: a block longer than the prepared size
    // grows the work buffers (a host re-prepares before it sends such a block).
    QuorvelVCABrommelAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> longBlock (2, 1024);
    longBlock.clear();
    juce::MidiBuffer midi;
    counts = countAllocations ([&] { p.processBlock (longBlock, midi); });
    EXPECT_GT (counts.allocator, 0);
}

// Every block size up to the prepared one, every oversampling factor, with auto makeup
// and THD on (both matchers fed, the level compensation active), stereo and mono, with
// parameter moves and the switches between factors, and a bypassed block in between.
TEST (Allocation, ProcessBlockNeverAllocates)
{
    if (! BROMMEL_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    constexpr int preparedSize = 512;

    for (int channels : { 2, 1 })
    {
        QuorvelVCABrommelAudioProcessor p;
        p.prepareToPlay (48000.0, preparedSize);

        setParameter (p, "automakeup", 1.0f);
        setParameter (p, "thd", 70.0f);
        setParameter (p, "threshold", -30.0f);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> storage (channels, preparedSize);
        uint32_t seed = 99u;

        for (int exponent : { 0, 1, 2, 0, 2, 1 })
        {
            setParameter (p, "oversampling", (float) exponent);
            setParameter (p, "thrust", 20.0f * (float) exponent + 10.0f);

            for (int blockSize : { 1, 17, 64, 333, preparedSize })
            {
                // Blocks of size 1 run at 100 % mix, which right after the bypassed block (or
                // the prepare) skips the dry signal's filters; the next ones catch them up.
                setParameter (p, "mix", blockSize == 1 ? 100.0f : 80.0f);

                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, blockSize);

                for (int repeat = 0; repeat < 12; ++repeat)
                {
                    fillNoise (block, seed, 0.8f);
                    const auto counts = countAllocations ([&] { p.processBlock (block, midi); });
                    ASSERT_EQ (counts.allocator + counts.operators, 0)
                        << "allocator " << counts.allocator << ", new/delete " << counts.operators << ": "
                        << channels << " channels, factor " << (1 << exponent) << ", block " << blockSize;
                }
            }

            setParameter (p, "bypass", 1.0f);
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, preparedSize);
            const auto counts = countAllocations ([&] { p.processBlock (block, midi); });
            EXPECT_EQ (counts.allocator + counts.operators, 0) << "bypassed block";
            setParameter (p, "bypass", 0.0f);
        }

        // Both matchers completed windows inside the guarded calls.
        EXPECT_GT (ProcessorTestAccess::makeupMatcher (p).getAcceptedCount(), 0);
        EXPECT_GT (ProcessorTestAccess::thdMatcher (p).getAcceptedCount(), 0);
    }
}
