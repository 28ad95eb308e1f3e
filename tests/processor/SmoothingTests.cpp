// The smoothed settings after a move: each lands exactly on its target, so that the work
// skipped while a value sits at its target (the dry signal's filters at 100 % mix, the
// frame-by-frame output loop) is skipped again once the move is over.

#include <gtest/gtest.h>

#include "ChainTestSupport.h"

using namespace chaintest;

namespace
{
    float rawValue (Engine& e, const char* id) { return e.p.apvts.getRawParameterValue (id)->load(); }

    // The targets as the processor derives them from the raw parameter values.
    float percentTarget (Engine& e, const char* id) { return rawValue (e, id) * 0.01f; }
    float decibelTarget (Engine& e, const char* id) { return std::pow (10.0f, rawValue (e, id) / 20.0f); }
}

// A float recurrence x += (t - x) a stops short of t where the step falls below half an
// ulp of x; from there the value must be t itself. One second covers every 30 ms smoother
// at every rate.
TEST (Smoothing, SmoothedSettingsLandExactlyOnTheirTargets)
{
    using Read = float (*) (const QuorvelVCABrommelAudioProcessor&);
    using Target = float (*) (Engine&, const char*);

    struct Case
    {
        const char* id;
        float from, to;
        double rate;
        int oversampling;
        Read smoothed;
        Target target;
    };

    const Case cases[] = {
        { "mix",    40.0f, 100.0f, 48000.0, 1, Access::mixSmoothed,    percentTarget },
        { "mix",   100.0f,  37.0f, 96000.0, 0, Access::mixSmoothed,    percentTarget },
        { "output",  0.0f,  -3.0f, 48000.0, 1, Access::outputSmoothed, decibelTarget },
        { "output", -7.5f,   4.0f, 44100.0, 2, Access::outputSmoothed, decibelTarget },
        { "gain",    0.0f,   6.0f, 48000.0, 0, Access::makeupSmoothed, decibelTarget },
        { "gain",   11.0f,   2.5f, 96000.0, 1, Access::makeupSmoothed, decibelTarget },
        { "thd",     0.0f,  60.0f, 48000.0, 2, Access::thdSmoothed,    percentTarget },
        { "thd",    25.0f,  80.0f, 44100.0, 0, Access::thdSmoothed,    percentTarget },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.id << " " << c.from << " -> " << c.to << " at " << c.rate
                                           << " Hz, factor " << (1 << c.oversampling));
        Engine e (c.rate, 512);
        e.set ("threshold", -20.0f);
        e.set ("oversampling", (float) c.oversampling);
        e.set (c.id, c.from);
        e.render (noise (2, 4096, 0.5f));

        e.set (c.id, c.to);
        e.render (noise (2, (int) c.rate, 0.5f, 7u));

        EXPECT_EQ (c.smoothed (e.p), c.target (e, c.id));
    }
}

// Once the mix is back at 100 %, the dry signal (multiplied by 0 there) no longer takes
// its round trip through the oversampling filters.
TEST (Smoothing, DrySignalIsSkippedAgainWithinASecondOfTheMixReaching100)
{
    for (double rate : { 44100.0, 96000.0 })
        for (int oversampling : { 1, 2 })
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, factor " << (1 << oversampling));
            Engine e (rate, 512);
            e.set ("oversampling", (float) oversampling);
            e.set ("mix", 40.0f);
            e.render (noise (2, 4096, 0.5f));
            ASSERT_FALSE (Access::drySignalSkipped (e.p));

            e.set ("mix", 100.0f);
            int skippingSince = -1;
            const int blocks = (int) (2.0 * rate / 512);
            for (int b = 0; b < blocks; ++b)
            {
                e.render (noise (2, 512, 0.5f, (uint32_t) b));
                if (! Access::drySignalSkipped (e.p))
                    skippingSince = -1;
                else if (skippingSince < 0)
                    skippingSince = b;
            }

            ASSERT_GE (skippingSince, 0) << "the dry signal's filters still run; mix at " << Access::mixSmoothed (e.p);
            EXPECT_LE ((skippingSince + 1) * 512, (int) rate);
        }
}
