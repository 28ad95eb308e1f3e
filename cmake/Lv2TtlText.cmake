# Text helpers for the scripts that repair the Turtle files of an LV2 bundle. The files are
# only ever handled as one quoted string: Turtle is full of ';', which CMake would split.

# Splits `text` around the description that starts at offset `start` (its subject line): the
# text before it, the description up to and including the " .\n" that closes it, and the text
# after. Stops the build, naming `what`, when the description is not closed.
function(lv2_ttl_split_description text start what outBefore outDescription outAfter)
    string(SUBSTRING "${text}" 0 ${start} before)
    string(SUBSTRING "${text}" ${start} -1 fromStart)
    string(FIND "${fromStart}" " .\n" end)
    if(end EQUAL -1)
        message(FATAL_ERROR "the description of ${what} is not closed")
    endif()
    math(EXPR end "${end} + 3")
    string(SUBSTRING "${fromStart}" 0 ${end} description)
    string(SUBSTRING "${fromStart}" ${end} -1 after)
    set(${outBefore} "${before}" PARENT_SCOPE)
    set(${outDescription} "${description}" PARENT_SCOPE)
    set(${outAfter} "${after}" PARENT_SCOPE)
endfunction()
