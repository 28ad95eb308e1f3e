# Gives the plug-in its LV2 category, which JUCE 7.0.5's generator leaves out (it writes
# every effect as a plain lv2:Plugin).
#
#   cmake -DTTL_FILE=/path/to/Bundle.lv2/dsp.ttl -DCATEGORY=CompressorPlugin -P Lv2Category.cmake
#
# Running the script twice gives the same file.

cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED TTL_FILE OR NOT EXISTS "${TTL_FILE}" OR NOT CATEGORY)
    message(FATAL_ERROR "Lv2Category: pass -DTTL_FILE=<bundle>/dsp.ttl -DCATEGORY=<lv2 class name>")
endif()

file(READ "${TTL_FILE}" ttl)

if(ttl MATCHES "lv2:${CATEGORY}")
    return()
endif()

string(FIND "${ttl}" "\ta lv2:Plugin ;" at)
if(at EQUAL -1)
    message(FATAL_ERROR "Lv2Category: no plug-in class statement in ${TTL_FILE}")
endif()

string(REPLACE "\ta lv2:Plugin ;" "\ta lv2:Plugin , lv2:${CATEGORY} ;" fixed "${ttl}")
file(WRITE "${TTL_FILE}" "${fixed}")
