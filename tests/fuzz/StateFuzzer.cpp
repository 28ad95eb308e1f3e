// libFuzzer entry point: arbitrary state blocks, preset files and programs of A/B switches,
// saves and restores against the processor. A broken property aborts, so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#include "StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Built once and never torn down: the fuzzer ends the process without shutting JUCE down.
    static auto* runner = new brommel_fuzz::StateCaseRunner();

    const auto failure = runner->run (data, size);

    if (! failure.empty())
    {
        std::fprintf (stderr, "broken property: %s\n", failure.c_str());
        std::abort();
    }

    return 0;
}
