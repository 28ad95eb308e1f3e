# Takes the presets without a name out of an LV2 bundle.
#
#   cmake -DBUNDLE_DIR=/path/to/Bundle.lv2 -P Lv2UnnamedPresets.cmake
#
# JUCE 7.0.5 writes one pset:Preset per program, labelled with the program's name. A
# plug-in whose single program has no name gets a preset with the label "", which hosts
# list as a blank entry that loads nothing new. Every .ttl file of the bundle is searched
# (JUCE writes the presets into manifest.ttl). A preset's description runs from its subject
# line to the first line that ends in " ."; one of another shape stops the build. Running the
# script twice gives the same files.

cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/Lv2TtlText.cmake")

if(NOT DEFINED BUNDLE_DIR OR NOT IS_DIRECTORY "${BUNDLE_DIR}")
    message(FATAL_ERROR "Lv2UnnamedPresets: pass -DBUNDLE_DIR=<bundle folder>")
endif()

file(GLOB ttlFiles "${BUNDLE_DIR}/*.ttl")

foreach(ttlFile IN LISTS ttlFiles)
    file(READ "${ttlFile}" ttl)
    string(REGEX MATCHALL "a pset:Preset" presetStatements "${ttl}")
    list(LENGTH presetStatements presetCount)
    set(presetsSeen 0)
    set(fixed "")
    set(rest "${ttl}")

    # Each preset: a subject line "<uri>" (at the start of a line, or of what is left after a
    # removed preset), then "\ta pset:Preset ;".
    while("\n${rest}" MATCHES "\n(<[^>\n]*>\n\ta pset:Preset ;\n)")
        math(EXPR presetsSeen "${presetsSeen} + 1")
        string(FIND "${rest}" "${CMAKE_MATCH_1}" at)
        lv2_ttl_split_description("${rest}" ${at} "a preset in ${ttlFile}" head description rest)

        if(description MATCHES "\n[ \t]*rdfs:label \"\" ;")
            string(APPEND fixed "${head}")
            # The blank line that separated it from the next description goes with it.
            if(rest MATCHES "^\n")
                string(SUBSTRING "${rest}" 1 -1 rest)
            endif()
        else()
            string(APPEND fixed "${head}${description}")
        endif()
    endwhile()
    string(APPEND fixed "${rest}")

    if(NOT presetsSeen EQUAL presetCount)
        message(FATAL_ERROR "Lv2UnnamedPresets: ${presetCount} presets in ${ttlFile}, but only "
                            "${presetsSeen} of the shape JUCE writes")
    endif()

    if(NOT fixed STREQUAL ttl)
        file(WRITE "${ttlFile}" "${fixed}")
    endif()
endforeach()
