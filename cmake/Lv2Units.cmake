# Gives parameters their LV2 units, which JUCE 7.0.5's generator never writes.
#
#   cmake -DTTL_FILE=/path/to/Bundle.lv2/dsp.ttl -DUNITS=threshold:db,attack:ms -P Lv2Units.cmake
#
# UNITS pairs a parameter ID with a unit of the LV2 units vocabulary (db, ms, s, pc, ...);
# a parameter left out gets no unit. Hosts show the unit with the value. Every named
# parameter must be described in the file, and a unit already there must be the same one,
# or the build stops. Running the script twice gives the same file.

cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/Lv2TtlText.cmake")

if(NOT DEFINED TTL_FILE OR NOT EXISTS "${TTL_FILE}" OR NOT UNITS)
    message(FATAL_ERROR "Lv2Units: pass -DTTL_FILE=<bundle>/dsp.ttl -DUNITS=<id>:<unit>,...")
endif()

file(READ "${TTL_FILE}" original)
set(ttl "${original}")

if(NOT ttl MATCHES "@prefix units:[ \t]*<http://lv2plug.in/ns/extensions/units#>")
    message(FATAL_ERROR "Lv2Units: ${TTL_FILE} declares no units: prefix")
endif()

set(typeLine "\ta lv2:Parameter ;\n")
string(REPLACE "," ";" pairs "${UNITS}")
foreach(pair IN LISTS pairs)
    if(NOT pair MATCHES "^([A-Za-z0-9_]+):([a-z0-9]+)$")
        message(FATAL_ERROR "Lv2Units: '${pair}' is not <parameter id>:<unit>")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(unit "${CMAKE_MATCH_2}")

    string(FIND "${ttl}" "\nplug:${id}\n${typeLine}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "Lv2Units: no lv2:Parameter ${id} in ${TTL_FILE}")
    endif()
    lv2_ttl_split_description("${ttl}" ${at} "${id}" head description tail)

    if(description MATCHES "units:unit[ \t]+units:([a-z0-9]+)")
        if(NOT CMAKE_MATCH_1 STREQUAL unit)
            message(FATAL_ERROR "Lv2Units: ${id} already has the unit ${CMAKE_MATCH_1}, not ${unit}")
        endif()
        continue()
    endif()

    # The unit goes right after the type statement.
    string(REPLACE "${typeLine}" "${typeLine}\tunits:unit units:${unit} ;\n" description "${description}")
    set(ttl "${head}${description}${tail}")
endforeach()

if(NOT ttl STREQUAL original)
    file(WRITE "${TTL_FILE}" "${ttl}")
endif()
