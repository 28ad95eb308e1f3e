# Gives parameters their LV2 units, which JUCE 7.0.5's generator never writes.
#
#   cmake -DTTL_FILE=/path/to/Bundle.lv2/dsp.ttl -DUNITS=threshold:db,attack:ms -P Lv2Units.cmake
#
# UNITS pairs a parameter ID with a unit of the LV2 units vocabulary (db, ms, s, pc, ...);
# a parameter left out gets no unit. Hosts show the unit with the value. Every named
# parameter must be described in the file, and a unit already there must be the same one,
# or the build stops. Running the script twice gives the same file.

cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED TTL_FILE OR NOT EXISTS "${TTL_FILE}" OR NOT UNITS)
    message(FATAL_ERROR "Lv2Units: pass -DTTL_FILE=<bundle>/dsp.ttl -DUNITS=<id>:<unit>,...")
endif()

file(READ "${TTL_FILE}" ttl)

if(NOT ttl MATCHES "@prefix units:[ \t]*<http://lv2plug.in/ns/extensions/units#>")
    message(FATAL_ERROR "Lv2Units: ${TTL_FILE} declares no units: prefix")
endif()

string(REPLACE "," ";" pairs "${UNITS}")
foreach(pair IN LISTS pairs)
    if(NOT pair MATCHES "^([A-Za-z0-9_]+):([a-z0-9]+)$")
        message(FATAL_ERROR "Lv2Units: '${pair}' is not <parameter id>:<unit>")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(unit "${CMAKE_MATCH_2}")

    # The parameter's description runs from its subject line to the first " ." after it.
    string(FIND "${ttl}" "\nplug:${id}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "Lv2Units: no parameter ${id} in ${TTL_FILE}")
    endif()
    string(SUBSTRING "${ttl}" 0 ${at} head)
    string(SUBSTRING "${ttl}" ${at} -1 fromSubject)
    string(FIND "${fromSubject}" " .\n" blockEnd)
    if(blockEnd EQUAL -1)
        message(FATAL_ERROR "Lv2Units: the description of ${id} is not closed")
    endif()
    string(SUBSTRING "${fromSubject}" 0 ${blockEnd} block)
    string(SUBSTRING "${fromSubject}" ${blockEnd} -1 tail)

    if(block MATCHES "units:unit[ \t]+units:([a-z0-9]+)")
        if(NOT CMAKE_MATCH_1 STREQUAL unit)
            message(FATAL_ERROR "Lv2Units: ${id} already has the unit ${CMAKE_MATCH_1}, not ${unit}")
        endif()
        continue()
    endif()

    set(typeLine "\ta lv2:Parameter ;\n")
    string(FIND "${block}" "${typeLine}" typeAt)
    if(typeAt EQUAL -1)
        message(FATAL_ERROR "Lv2Units: ${id} is not described as an lv2:Parameter")
    endif()
    string(LENGTH "${typeLine}" typeLength)
    math(EXPR insertAt "${typeAt} + ${typeLength}")
    string(SUBSTRING "${block}" 0 ${insertAt} blockHead)
    string(SUBSTRING "${block}" ${insertAt} -1 blockTail)

    set(ttl "${head}${blockHead}\tunits:unit units:${unit} ;\n${blockTail}${tail}")
endforeach()

file(READ "${TTL_FILE}" original)
if(NOT ttl STREQUAL original)
    file(WRITE "${TTL_FILE}" "${ttl}")
endif()
