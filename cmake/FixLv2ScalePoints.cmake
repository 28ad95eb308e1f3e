# Repairs the scale points that JUCE 7.0.5 writes into an LV2 bundle's dsp.ttl.
#
#   cmake -DTTL_FILE=/path/to/Bundle.lv2/dsp.ttl -P FixLv2ScalePoints.cmake
#
# JUCE's LV2 client reads a parameter value from the host in the parameter's own
# units (it calls convertTo0to1 on it), and the generated TTL declares the range
# in those units too (a three-way choice is 0..2). But the generator writes every
# scale point's rdf:value normalised (0, 0.5, 1), so a host that offers "the
# second choice" sends 0.5, which the plug-in reads as the first, and the default
# (1 for a three-way choice) matches the wrong label.
#
# A scale point is written only for discrete parameters (choices and switches),
# whose plain values are the whole numbers minimum..maximum, one point for each.
# So the i-th point gets minimum + i. Anything that does not fit that shape stops
# the build rather than being rewritten by guesswork.
# Running the script twice gives the same file.

cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED TTL_FILE)
    message(FATAL_ERROR "FixLv2ScalePoints: pass -DTTL_FILE=<bundle>/dsp.ttl")
endif()
if(NOT EXISTS "${TTL_FILE}")
    message(FATAL_ERROR "FixLv2ScalePoints: ${TTL_FILE} does not exist")
endif()

file(READ "${TTL_FILE}" ttl)

# Turtle is full of ';', which CMake would split as list separators; the text is
# therefore only ever handled as one quoted string, never as a list.
set(scaleKey "lv2:scalePoint ")
set(valueKey "rdf:value ")
set(fixed "")
set(rest "${ttl}")
set(listsFixed 0)

while(TRUE)
    string(FIND "${rest}" "${scaleKey}" at)
    if(at EQUAL -1)
        break()
    endif()

    # The parameter's own statements (minimum, maximum, label) come before its list.
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(FIND "${before}" "\nplug:" subjectAt REVERSE)
    if(subjectAt EQUAL -1)
        message(FATAL_ERROR "FixLv2ScalePoints: a scale point list without its parameter in ${TTL_FILE}")
    endif()
    string(SUBSTRING "${before}" ${subjectAt} -1 subject)
    string(REGEX MATCH "\nplug:([^\n]*)" _ "${subject}")
    set(parameter "${CMAKE_MATCH_1}")

    if(NOT subject MATCHES "lv2:minimum (-?[0-9]+)[ \t]*;")
        message(FATAL_ERROR "FixLv2ScalePoints: ${parameter} has scale points but no whole-number minimum")
    endif()
    set(minimum "${CMAKE_MATCH_1}")
    if(NOT subject MATCHES "lv2:maximum (-?[0-9]+)[ \t]*;")
        message(FATAL_ERROR "FixLv2ScalePoints: ${parameter} has scale points but no whole-number maximum")
    endif()
    set(maximum "${CMAKE_MATCH_1}")

    # The list runs to the end of the parameter's description: "] .".
    string(SUBSTRING "${rest}" ${at} -1 fromList)
    string(FIND "${fromList}" "] ." listEnd)
    if(listEnd EQUAL -1)
        message(FATAL_ERROR "FixLv2ScalePoints: the scale points of ${parameter} are not closed")
    endif()
    string(SUBSTRING "${fromList}" 0 ${listEnd} points)
    string(SUBSTRING "${fromList}" ${listEnd} -1 rest)

    string(REGEX MATCHALL "${valueKey}" valueKeys "${points}")
    list(LENGTH valueKeys count)
    math(EXPR span "${maximum} - (${minimum})")
    math(EXPR steps "${count} - 1")
    if(steps LESS 1)
        message(FATAL_ERROR "FixLv2ScalePoints: ${parameter} has fewer than two scale points")
    endif()
    if(NOT span EQUAL steps)
        message(FATAL_ERROR "FixLv2ScalePoints: ${count} scale points do not match ${parameter}'s range ${minimum}..${maximum}")
    endif()

    set(newPoints "")
    set(index 0)
    while(TRUE)
        string(FIND "${points}" "${valueKey}" valueAt)
        if(valueAt EQUAL -1)
            string(APPEND newPoints "${points}")
            break()
        endif()
        string(LENGTH "${valueKey}" keyLength)
        math(EXPR numberAt "${valueAt} + ${keyLength}")
        string(SUBSTRING "${points}" 0 ${numberAt} head)
        string(SUBSTRING "${points}" ${numberAt} -1 tail)
        string(FIND "${tail}" " ;" numberEnd)
        if(numberEnd EQUAL -1)
            message(FATAL_ERROR "FixLv2ScalePoints: a scale point value of ${parameter} is not terminated")
        endif()
        string(SUBSTRING "${tail}" ${numberEnd} -1 points)
        math(EXPR value "${minimum} + ${index}")
        string(APPEND newPoints "${head}${value}")
        math(EXPR index "${index} + 1")
    endwhile()

    string(APPEND fixed "${before}${newPoints}")
    math(EXPR listsFixed "${listsFixed} + 1")
endwhile()
string(APPEND fixed "${rest}")

if(listsFixed EQUAL 0)
    message(FATAL_ERROR "FixLv2ScalePoints: no scale points in ${TTL_FILE}; the choices would be missing")
endif()

if(NOT fixed STREQUAL ttl)
    file(WRITE "${TTL_FILE}" "${fixed}")
endif()
