# Takes the empty e-mail and homepage links out of the plug-in's maintainer in dsp.ttl.
#
#   cmake -DTTL_FILE=/path/to/Bundle.lv2/dsp.ttl -P Lv2AuthorLinks.cmake
#
# JUCE 7.0.5 writes "foaf:mbox <>" and "foaf:homepage <>" when the company has no e-mail
# or website. An empty link resolves to the file that holds it, so hosts show dsp.ttl as
# the author's e-mail and homepage. Links with an address stay. Running the script twice
# gives the same file.

cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED TTL_FILE OR NOT EXISTS "${TTL_FILE}")
    message(FATAL_ERROR "Lv2AuthorLinks: pass -DTTL_FILE=<bundle>/dsp.ttl")
endif()

file(READ "${TTL_FILE}" ttl)

string(REGEX REPLACE "\n[ \t]*foaf:(mbox|homepage)[ \t]*<>[ \t]*;[ \t]*" "" fixed "${ttl}")

if(fixed MATCHES "foaf:(mbox|homepage)[ \t]*<>")
    message(FATAL_ERROR "Lv2AuthorLinks: an empty author link in ${TTL_FILE} is not on a line of its own")
endif()

if(NOT fixed STREQUAL ttl)
    file(WRITE "${TTL_FILE}" "${fixed}")
endif()
