// Cost of restoring a host's state block: one the plug-in saved, and blocks with many
// attributes on the root, which the reader must refuse in a time that grows linearly with
// their size.
//
//   brommel_bench --benchmark_filter=restoreState

#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "StateTestSupport.h"

#include <string>

namespace
{
    /** A state block whose root carries `count` attributes a0="1", a1="1", ... */
    juce::MemoryBlock blockWithAttributes (int count)
    {
        std::string text = "<PARAMETERS";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string (i) + "=\"1\"";
        text += "/>";

        return brommel_test::makeStateBlock (text.data(), text.size());
    }
}

static void restoreState (benchmark::State& state)
{
    QuorvelVCABrommelAudioProcessor p;
    juce::MemoryBlock block;
    if (state.range (0) == 0)
        p.getStateInformation (block);
    else
        block = blockWithAttributes ((int) state.range (0));

    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getSize());

    state.counters["bytes"] = (double) block.getSize();
}

BENCHMARK (restoreState)->ArgName ("attributes")->Arg (0)->Arg (10000)->Arg (20000)->Arg (40000)->Unit (benchmark::kMillisecond);
