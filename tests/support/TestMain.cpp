// Runs the tests with JUCE's message manager set up on the main thread, so timers,
// parameter attachments and components work as they do in a host.

#include <gtest/gtest.h>

#include <csignal>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // A peer that goes away must show up as a write error, not end the whole program: on an
    // overloaded machine the X server now and then closes a new connection before Xlib has
    // sent its first request (seen from a hosted plug-in's own message thread).
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
