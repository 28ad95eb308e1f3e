// The auto-makeup glide: every 50 ms on the message thread, move "gain" towards the
// makeup matcher's estimate by at most 0.2 dB.

#include "PluginProcessor.h"

// Each tick either only updates bookkeeping or moves gain by one clamped step; gain is never
// written on the priming tick or on a tick that sees the switch change.
void QuorvelVCABrommelAudioProcessor::timerCallback()
{
    const bool on = raw.automakeup->load() > 0.5f;

    // The first tick only records the switch and the accepted count, so a switch already on at
    // load does not count as newly turned on and reset the matcher.
    if (! timerPrimed)
    {
        timerPrimed = true;
        lastAutoMakeup = on;
        lastAcceptedCount = makeupMatcher.getAcceptedCount();
        stallTicks = 0;
        autoMakeupAdapting = on && ! makeupSettled;
        return;
    }

    if (on != lastAutoMakeup)
    {
        lastAutoMakeup = on;

        if (on)
        {
            // Turning on sets matcherResetRequest and restarts the settle, counting new windows
            // from the current count.
            matcherResetRequest = true;
            makeupSettled = false;
            autoMakeupAdapting = true;
            lastAcceptedCount = makeupMatcher.getAcceptedCount();
            stallTicks = 0;
        }
        else
        {
            autoMakeupAdapting = false;
        }
        return;
    }

    if (! on)
        return;

    if (matcherDirty.exchange (false))
    {
        makeupSettled = false;
        stallTicks = 0;
    }

    if (makeupSettled)
    {
        autoMakeupAdapting = false;
        return;
    }

    autoMakeupAdapting = true;

    // Keep gliding for nine ticks without a newly accepted window; then wait for one.
    const int accepted = makeupMatcher.getAcceptedCount();
    if (accepted != lastAcceptedCount)
    {
        lastAcceptedCount = accepted;
        stallTicks = 0;
    }
    else
    {
        // With no new window, ticks where stallTicks is 0..8 still glide. The tick at 9 bumps it
        // to 10 and returns, and later ticks return at the first test until a window arrives.
        if (stallTicks > 9)
            return;
        if (stallTicks++ == 9)
            return;
    }

    if (makeupMatcher.getAcceptedCount() <= 0)
        return;

    const float target = makeupMatcher.getGainDb();
    const float current = raw.gain->load();
    const float d = target - current;

    if (std::abs (d) < 0.02f)
    {
        if (makeupMatcher.isReady())
        {
            makeupSettled = true;
            autoMakeupAdapting = false;
        }
        return;
    }

    auto* gain = apvts.getParameter ("gain");
    if (gain == nullptr)
        return;

    // Target 6 with gain 5 moves gain to 5.2 now and reaches 6 in five ticks; the result stays
    // within 0..24 dB.
    const float next = juce::jlimit (0.0f, 24.0f, current + juce::jlimit (-0.2f, 0.2f, d));
    gain->setValueNotifyingHost (gain->convertTo0to1 (next));
}
