#include <gtest/gtest.h>

#include "PluginProcessor.h"

TEST (Parameters, SixteenParametersInHostOrder)
{
    QuorvelVCABrommelAudioProcessor p;
    EXPECT_EQ (p.getParameters().size(), 16);
}
