// Cost of restoring a host's state block: one the plug-in saved, and blocks with many
// attributes on the root, which the reader must refuse in a time that grows linearly with
// their size. And crafted blocks of up to 32 MB, many attributes or many elements, which
// the reader must refuse before it has done much work for them.
//
//   brommel_bench --benchmark_filter=restore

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

    /** A state block whose root holds `count` empty children <x/>. */
    juce::MemoryBlock blockWithElements (int count)
    {
        std::string text = "<PARAMETERS>";
        text.reserve ((size_t) count * 4 + 32);
        for (int i = 0; i < count; ++i)
            text += "<x/>";
        text += "</PARAMETERS>";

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

/** Crafted blocks: 0 one of about 1 MB with 90,000 attributes on the root, 1 one of about 1 MB
    with 250,000 elements, 2 one of 29.7 MB with 2.1 million attributes, 3 one of 32 MB with
    8 million elements. */
static void restoreCraftedState (benchmark::State& state)
{
    QuorvelVCABrommelAudioProcessor p;
    const int kind = (int) state.range (0);
    const auto block = kind == 0   ? blockWithAttributes (90000)
                       : kind == 1 ? blockWithElements (250000)
                       : kind == 2 ? blockWithAttributes (2100000)
                                   : blockWithElements (8000000);

    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getSize());

    state.counters["bytes"] = (double) block.getSize();
}

BENCHMARK (restoreCraftedState)->ArgName ("kind")->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
