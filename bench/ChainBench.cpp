// CPU cost of the signal chain: processBlock on stereo 48 kHz audio in 512-frame blocks,
// with a programme that the compressor holds down by about 6 dB (threshold -20 dB, ratio 4).
//
// Each case reports "realtime": seconds of audio processed per CPU second, and "gr_dB":
// the gain reduction that the host's meter shows at the end, to confirm the workload.
//
//   brommel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// (the median of several repetitions is steadier when other work shares the machine)

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostLayer.h"
#include "PluginProcessor.h"

#include <cmath>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int channels = 2;
    constexpr int signalBlocks = 375; // 4 s of programme, looped

    /** A deterministic programme: a low note, a mid note with a slow tremolo and some noise,
        a little different in each channel. Its level puts the detector about 8 dB over a
        -20 dB threshold. */
    std::vector<float> makeProgramme (int channel)
    {
        std::vector<float> s ((size_t) (signalBlocks * blockSize));
        juce::Random random (1234 + channel);
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;

        for (size_t i = 0; i < s.size(); ++i)
        {
            const double t = (double) i / sampleRate;
            const double tremolo = 0.75 + 0.25 * std::sin (twoPi * 1.5 * t);
            const double v = 0.30 * std::sin (twoPi * 110.0 * t + channel)
                           + 0.22 * tremolo * std::sin (twoPi * 1250.0 * t)
                           + 0.06 * (random.nextFloat() * 2.0f - 1.0f);
            s[i] = (float) v;
        }
        return s;
    }

    /** The settings of one case. With `moved`, mix and output start at 40 % and 0 dB and,
        after a second of audio, are moved to their values before the settling stretch, as a
        user moves a knob; otherwise they are set before the first block, which starts the
        smoothers on them. */
    struct ChainSettings
    {
        int osIndex = 0;
        bool thd = false, autoMakeup = false;
        float mix = 100.0f, outputDb = 0.0f;
        bool moved = false;
    };

    void measureChain (benchmark::State& state, const ChainSettings& settings)
    {
        BrommelHostLayer host (channels);
        host.useAudioTimeline(); // no wall-clock timer ticks during the measurement
        host.prepare (sampleRate, blockSize);
        host.setParameter ("threshold", -20.0f);
        host.setParameter ("ratio", 4.0f);
        host.setParameter ("oversampling", (float) settings.osIndex);
        host.setParameter ("thd", settings.thd ? 60.0f : 0.0f);
        host.setParameter ("automakeup", settings.autoMakeup ? 1.0f : 0.0f);
        host.setParameter ("mix", settings.moved ? 40.0f : settings.mix);
        host.setParameter ("output", settings.moved ? 0.0f : settings.outputDb);

        const std::vector<float> programme[channels] = { makeProgramme (0), makeProgramme (1) };
        std::vector<float> work[channels] = { programme[0], programme[1] };
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        auto& processor = host.processor();
        int position = 0;

        // Processing is in place, so the programme is worked on in a copy that is refreshed
        // (outside the measured time) each time the loop wraps round.
        auto nextBlock = [&]
        {
            if (position == signalBlocks)
            {
                position = 0;
                for (int ch = 0; ch < channels; ++ch)
                    work[ch] = programme[ch];
            }
            float* channelData[channels] = { work[0].data() + position * blockSize,
                                             work[1].data() + position * blockSize };
            buffer.setDataToReferTo (channelData, channels, blockSize);
            ++position;
        };

        if (settings.moved)
        {
            for (int i = 0; i < signalBlocks / 4; ++i)
            {
                nextBlock();
                host.process (buffer);
            }
            host.setParameter ("mix", settings.mix);
            host.setParameter ("output", settings.outputDb);
        }

        // Settle the envelopes, the matchers and the smoothers before measuring.
        for (int i = 0; i < signalBlocks; ++i)
        {
            nextBlock();
            host.process (buffer);
        }

        for (auto _ : state)
        {
            if (position == signalBlocks)
            {
                state.PauseTiming();
                nextBlock();
                state.ResumeTiming();
            }
            else
            {
                nextBlock();
            }

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
        state.counters["realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
        state.counters["gr_dB"] = host.findParameter ("grmeter")->convertFrom0to1 (
            host.findParameter ("grmeter")->getValue());
    }

    void runChain (benchmark::State& state)
    {
        ChainSettings settings;
        settings.osIndex = (int) state.range (0);
        settings.thd = state.range (1) != 0;
        settings.autoMakeup = state.range (2) != 0;
        settings.mix = (float) state.range (3);
        measureChain (state, settings);
    }

    /** Mix 100 % and output -3 dB, set from the start or reached by a move (mix from 40 %,
        output from 0 dB): once the move is over the two must cost the same. */
    void runChainAfterMove (benchmark::State& state)
    {
        ChainSettings settings;
        settings.osIndex = (int) state.range (0);
        settings.mix = 100.0f;
        settings.outputDb = -3.0f;
        settings.moved = state.range (1) != 0;
        measureChain (state, settings);
    }
}

/** For comparison: JUCE's oversampler alone (up and down, two channels, the same filter
    and settings as the processor's), the fixed share of the 2x and 4x figures above. */
void oversamplerOnly (benchmark::State& state)
{
    const auto exponent = (size_t) state.range (0);
    juce::dsp::Oversampling<float> os (2, exponent, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    os.initProcessing (blockSize);
    os.reset();

    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.3f * std::sin (0.01f * (float) (i + 100 * ch)));

    for (auto _ : state)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = os.processSamplesUp (block);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        os.processSamplesDown (block);
        benchmark::ClobberMemory();
    }

    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

BENCHMARK (oversamplerOnly)->ArgName ("os")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

BENCHMARK (runChain)
    ->ArgNames ({ "os", "thd", "automakeup", "mix" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 }, { 0, 1 }, { 100 } })
    ->Unit (benchmark::kMicrosecond);

// Below 100 % mix the dry signal also makes the round trip through the oversampling filters.
BENCHMARK (runChain)
    ->ArgNames ({ "os", "thd", "automakeup", "mix" })
    ->ArgsProduct ({ { 1, 2 }, { 0, 1 }, { 0 }, { 50 } })
    ->Unit (benchmark::kMicrosecond);

// Settings reached by moving mix and output, against the same settings from the start.
BENCHMARK (runChainAfterMove)
    ->ArgNames ({ "os", "moved" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
