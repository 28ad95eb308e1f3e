# Writes a copy of JUCE's juce_VST3Common.h in which the VST3 client takes each bus's
# channel mapping by reference instead of copying it.
#
#   cmake -DSOURCE=<modules>/juce_audio_processors/format_types/juce_VST3Common.h
#         -DDESTINATION=<shadow>/juce_audio_processors/format_types/juce_VST3Common.h
#         -P Vst3MappingByReference.cmake
#
# JUCE 7.0.5's ClientBufferMapperData::setUpInputChannels copies a DynamicChannelMapping,
# which holds a std::vector, for every bus of every block: one allocation and one release
# on the audio thread per block, which hosts that check for allocations in process() report.
# Every other use of the mappings already takes them by reference. The VST3 client alone is
# compiled with the copy's folder ahead of the JUCE modules.
#
# The one line is replaced only when it occurs exactly once; any other JUCE stops the build
# here, so that the copy never hides a change in JUCE. Running the script twice gives the
# same file.

cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED SOURCE OR NOT EXISTS "${SOURCE}" OR NOT DEFINED DESTINATION)
    message(FATAL_ERROR "Vst3MappingByReference: pass -DSOURCE=<juce_VST3Common.h> -DDESTINATION=<copy>")
endif()

file(READ "${SOURCE}" header)

set(copyingLine "const auto mapping = map[busIndex];")
set(referenceLine "const auto& mapping = map[busIndex];")

string(LENGTH "${header}" withLine)
string(REPLACE "${copyingLine}" "" withoutLine "${header}")
string(LENGTH "${withoutLine}" withoutLineLength)
string(LENGTH "${copyingLine}" lineLength)
math(EXPR occurrences "(${withLine} - ${withoutLineLength}) / ${lineLength}")

if(NOT occurrences EQUAL 1)
    message(FATAL_ERROR "Vst3MappingByReference: expected the line '${copyingLine}' exactly once in "
                        "${SOURCE}, found it ${occurrences} times. This JUCE differs from the one the "
                        "repair was written for: check whether the VST3 client still copies the "
                        "channel mapping per block, then update or drop this step.")
endif()

string(REPLACE "${copyingLine}" "${referenceLine}" fixed "${header}")

if(EXISTS "${DESTINATION}")
    file(READ "${DESTINATION}" existing)
    if(existing STREQUAL fixed)
        return()
    endif()
endif()

file(WRITE "${DESTINATION}" "${fixed}")
