// The editor's 30 Hz poll of the processor's meters.

#include "PluginEditor.h"

#include <cmath>

namespace
{
    constexpr float peakFloor = 1.0e-4f;     // the level never reads below -80 dB
    constexpr int holdTicks = 20;            // about 0.67 s at 30 Hz
    constexpr float grFallPerTick = 1.5f;
    constexpr float levelFallPerTick = 3.0f;
    constexpr float vuOffsetDb = 9.0f;
    constexpr float tiltThreshold = 0.002f;
    constexpr float pulseStep = 0.035f;
    constexpr double stoppedAfterMs = 200.0; // no block for this long: the transport has stopped

    /** A new maximum (an equal reading counts) restarts the hold; once the hold has run out
        the held value falls towards the reading, never below it. */
    void updateHold (float reading, float& held, int& ticksLeft, float fallPerTick)
    {
        if (reading >= held)
        {
            held = reading;
            ticksLeft = holdTicks;
        }
        else if (ticksLeft > 0)
        {
            --ticksLeft;
        }
        else
        {
            held = std::max (held - fallPerTick, reading);
        }
    }
}

void QuorvelVCABrommelAudioProcessorEditor::timerCallback()
{
    pollMeters (juce::Time::getMillisecondCounterHiRes());
}

void QuorvelVCABrommelAudioProcessorEditor::pollMeters (double nowMs)
{
    auto& p = processorRef;

    // A tick may find no block since the tick before (timer jitter, or blocks longer than the
    // tick period): the exchanges would then read zeros while the audio is steady, so the tick
    // shows the previous readings again and leaves the peaks to the tick that finds the next
    // block. Once no block has come for a while the transport has stopped, and the readings fall.
    const auto blocks = p.processedBlocks.load();
    const bool newBlocks = blocks != lastBlockCount;
    if (newBlocks)
    {
        lastBlockCount = blocks;
        lastNewBlockMs = nowMs;
    }

    if (newBlocks || nowMs - lastNewBlockMs >= stoppedAfterMs)
    {
        const float peak = p.outputPeak.exchange (0.0f);
        lastGrReading = p.grPeakDb.exchange (0.0f);
        lastLevelReading = 20.0f * std::log10 (std::max (peak, peakFloor));
    }

    const float grReading = lastGrReading;
    const float levelReading = lastLevelReading;

    updateHold (grReading, grHold, grHoldTicks, grFallPerTick);
    updateHold (levelReading, levelHold, levelHoldTicks, levelFallPerTick);

    if (auto* threshold = p.apvts.getRawParameterValue ("threshold"))
        scope.thresholdDb = threshold->load();

    scope.grHold = grHold;
    scope.levelHold = levelHold;

    const auto historySize = (int) scope.levelHistory.size();
    if (historySize > 0 && (int) scope.grHistory.size() == historySize)
    {
        scope.levelHistory[(size_t) scope.writeIndex] = levelReading;
        scope.grHistory[(size_t) scope.writeIndex] = grReading;
        scope.writeIndex = (scope.writeIndex + 1) % historySize;
    }
    scope.repaint();

    if (auto* thrust = p.apvts.getRawParameterValue ("thrust"))
    {
        const float newTilt = 0.01f * thrust->load();
        if (std::abs (newTilt - tilt.value) >= tiltThreshold)
        {
            tilt.value = newTilt;
            tilt.repaint();
        }
    }

    const int source = p.vuSource.load();
    if (source == 1)
    {
        vu.level = p.inputVuDb.load() + vuOffsetDb;
        vu.mode = 1;
    }
    else if (source == 2)
    {
        vu.level = grReading;
        vu.mode = 2;
    }
    else
    {
        vu.level = p.outputVuDb.load() + vuOffsetDb;
        vu.mode = source;
    }
    vu.repaint();

    if (source != lastVuSource)
    {
        lastVuSource = source;
        for (size_t i = 0; i < vuLamps.size(); ++i)
            vuLamps[i]->setOn ((int) i == source);
    }

    if (autoMakeupLamp != nullptr)
    {
        const bool adapting = p.autoMakeupAdapting.load();
        autoMakeupLamp->setPulsing (adapting);

        if (adapting)
        {
            pulsePhase += pulseStep;
            if (pulsePhase >= 1.0f)
                pulsePhase -= 1.0f;

            autoMakeupLamp->pulsePhase = pulsePhase;
            autoMakeupLamp->repaint();
        }
    }

    refreshToolbar();
}
