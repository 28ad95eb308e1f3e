#pragma once

// Running a test program's message loop, for what arrives there in its own time: windows the
// window system maps, menus and dialogs, and what a hosted plug-in tells its host.

#include <juce_events/juce_events.h>

namespace brommel_test
{
    /** Runs the message loop for a while, so asynchronous updates are delivered. */
    inline void pump (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Runs the message loop until `done` holds or `timeoutMs` have passed, and says whether it
        holds, so that a slow machine waits longer instead of failing. */
    template <typename Predicate>
    bool pumpUntil (Predicate&& done, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;
            pump (10);
        }
        return true;
    }
}
