#pragma once

// The one definition of the processor's test friend. Every test file that needs a
// private member includes this header (a second definition elsewhere in the same
// test program would break the one-definition rule); extend it here.

#include "PluginProcessor.h"

struct ProcessorTestAccess
{
    using Processor = QuorvelVCABrommelAudioProcessor;

    // Auto-makeup machinery.
    static quorvel::LoudnessMatcher& makeupMatcher (Processor& p) { return p.makeupMatcher; }
    static std::atomic<bool>& matcherDirty (Processor& p) { return p.matcherDirty; }
    static std::atomic<bool>& makeupSettled (Processor& p) { return p.makeupSettled; }
    static bool timerPrimed (const Processor& p) { return p.timerPrimed; }
    static int stallTicks (const Processor& p) { return p.stallTicks; }
    static int lastAcceptedCount (const Processor& p) { return p.lastAcceptedCount; }

    // The 50 ms timer: stop the wall-clock ticks and run one by hand.
    static void stopTimer (Processor& p) { static_cast<juce::Timer&> (p).stopTimer(); }
    static bool isTimerRunning (Processor& p) { return static_cast<juce::Timer&> (p).isTimerRunning(); }
    static void tick (Processor& p) { p.timerCallback(); }

    // Engine state of the signal chain.
    static double& vcaGain (Processor& p) { return p.vcaGain; }
    static float& grSmoothedDb (Processor& p) { return p.grSmoothedDb; }
    static float& lastMeterValue (Processor& p) { return p.lastMeterValue; }
    static quorvel::LoudnessMatcher& thdMatcher (Processor& p) { return p.thdMatcher; }
    static bool thdMatcherActive (const Processor& p) { return p.thdMatcherActive; }
    static float& thdCompGain (Processor& p) { return p.thdCompGain; }
    static int currentOversampling (const Processor& p) { return p.currentOversampling; }
    static double sampleRate (const Processor& p) { return p.sampleRate; }
    static float saturationEnvelope (const Processor& p, int channel) { return p.saturationEnvelope[channel]; }

    // The smoothed settings, and whether the last block skipped the dry signal's filters.
    static float mixSmoothed (const Processor& p) { return p.mixSmoothed; }
    static float outputSmoothed (const Processor& p) { return p.outputSmoothed; }
    static float makeupSmoothed (const Processor& p) { return p.makeupSmoothed; }
    static float thdSmoothed (const Processor& p) { return p.thdSmoothed; }
    static bool drySignalSkipped (const Processor& p) { return ! p.dryPathCurrent; }
};
