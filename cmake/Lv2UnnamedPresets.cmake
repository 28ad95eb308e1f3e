# Takes the presets without a name out of an LV2 bundle.
#
#   cmake -DBUNDLE_DIR=/path/to/Bundle.lv2 -P Lv2UnnamedPresets.cmake
#
# JUCE 7.0.5 writes one pset:Preset per program, labelled with the program's name. A
# plug-in whose single program has no name gets a preset with the label "", which hosts
# list as a blank entry that loads nothing new. Every .ttl file of the bundle is searched
# (JUCE writes the presets into manifest.ttl). A preset is a block of statements from its
# subject line to the first line that ends in " ."; one whose shape differs stops the build.
# Running the script twice gives the same files.

cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED BUNDLE_DIR OR NOT IS_DIRECTORY "${BUNDLE_DIR}")
    message(FATAL_ERROR "Lv2UnnamedPresets: pass -DBUNDLE_DIR=<bundle folder>")
endif()

file(GLOB ttlFiles "${BUNDLE_DIR}/*.ttl")
set(presetKey "\ta pset:Preset ;")
set(emptyLabel "rdfs:label \"\" ;")

foreach(ttlFile IN LISTS ttlFiles)
    file(READ "${ttlFile}" ttl)
    set(fixed "")
    set(rest "${ttl}")

    while(TRUE)
        string(FIND "${rest}" "${presetKey}" at)
        if(at EQUAL -1)
            break()
        endif()

        # The subject is the line before: "<uri>".
        string(SUBSTRING "${rest}" 0 ${at} before)
        string(FIND "${before}" "\n<" subjectAt REVERSE)
        if(subjectAt EQUAL -1)
            message(FATAL_ERROR "Lv2UnnamedPresets: a preset without its subject line in ${ttlFile}")
        endif()
        math(EXPR subjectAt "${subjectAt} + 1")
        string(SUBSTRING "${before}" ${subjectAt} -1 subject)
        if(NOT subject MATCHES "^<[^>\n]*>\n$")
            message(FATAL_ERROR "Lv2UnnamedPresets: unexpected preset subject '${subject}' in ${ttlFile}")
        endif()
        string(SUBSTRING "${before}" 0 ${subjectAt} head)

        string(SUBSTRING "${rest}" ${at} -1 fromKey)
        string(FIND "${fromKey}" " .\n" blockEnd)
        if(blockEnd EQUAL -1)
            message(FATAL_ERROR "Lv2UnnamedPresets: the preset ${subject} in ${ttlFile} is not closed")
        endif()
        math(EXPR blockEnd "${blockEnd} + 3")
        string(SUBSTRING "${fromKey}" 0 ${blockEnd} statements)
        string(SUBSTRING "${fromKey}" ${blockEnd} -1 rest)

        string(FIND "${statements}" "${emptyLabel}" emptyAt)
        if(emptyAt EQUAL -1)
            string(APPEND fixed "${head}${subject}${statements}")
        else()
            string(APPEND fixed "${head}")
            # The blank line that separated the block from the next one goes with it.
            if(rest MATCHES "^\n")
                string(SUBSTRING "${rest}" 1 -1 rest)
            endif()
        endif()
    endwhile()
    string(APPEND fixed "${rest}")

    if(NOT fixed STREQUAL ttl)
        file(WRITE "${ttlFile}" "${fixed}")
    endif()
endforeach()
