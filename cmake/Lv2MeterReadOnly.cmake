# Takes the gain-reduction meter out of the parameters an LV2 host may write.
#
#   cmake -DTTL_FILE=/path/to/Bundle.lv2/dsp.ttl -P Lv2MeterReadOnly.cmake
#
# JUCE 7.0.5 lists every parameter under patch:writable, the meter "grmeter" too, so
# hosts offer it as a control the user can automate. It is an output: it stays under
# patch:readable, so hosts can still show it. Running the script twice gives the same file.

cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED TTL_FILE OR NOT EXISTS "${TTL_FILE}")
    message(FATAL_ERROR "Lv2MeterReadOnly: pass -DTTL_FILE=<bundle>/dsp.ttl")
endif()

file(READ "${TTL_FILE}" ttl)

# The writable list runs from "patch:writable" to the next statement, "patch:readable".
string(FIND "${ttl}" "patch:writable" listStart)
string(FIND "${ttl}" "patch:readable" listEnd)
if(listStart EQUAL -1 OR listEnd EQUAL -1 OR listEnd LESS listStart)
    message(FATAL_ERROR "Lv2MeterReadOnly: no writable list before the readable list in ${TTL_FILE}")
endif()

math(EXPR listLength "${listEnd} - ${listStart}")
string(SUBSTRING "${ttl}" 0 ${listStart} head)
string(SUBSTRING "${ttl}" ${listStart} ${listLength} writable)
string(SUBSTRING "${ttl}" ${listEnd} -1 tail)

# Either the last entry (", plug:grmeter ;") or one inside the list ("plug:grmeter ,").
string(REGEX REPLACE "[ \t]*,[ \t\r\n]*plug:grmeter[ \t]*;" " ;" writable "${writable}")
string(REGEX REPLACE "plug:grmeter[ \t]*,[ \t\r\n]*" "" writable "${writable}")

if(writable MATCHES "plug:grmeter")
    message(FATAL_ERROR "Lv2MeterReadOnly: could not take plug:grmeter out of the writable list")
endif()

set(fixed "${head}${writable}${tail}")
if(NOT fixed STREQUAL ttl)
    file(WRITE "${TTL_FILE}" "${fixed}")
endif()
