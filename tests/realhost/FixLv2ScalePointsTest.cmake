# Runs the dsp.ttl repair on small hand-written files and checks what it makes of them.
#   cmake -DSCRIPT=<FixLv2ScalePoints.cmake> -DWORK_DIR=<scratch folder> -P FixLv2ScalePointsTest.cmake

cmake_minimum_required(VERSION 3.22)

set(failures 0)

# One parameter description in the shape JUCE's generator writes it.
function(describe out id minimum maximum)
    set(text "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${id}\" ;\n\trdfs:range atom:Float ;\n")
    string(APPEND text "\tlv2:default ${minimum} ;\n\tlv2:minimum ${minimum} ;\n\tlv2:maximum ${maximum}\t ;\n")
    string(APPEND text "\tlv2:portProperty lv2:enumeration ;\n\tlv2:scalePoint ")
    set(first TRUE)
    foreach(point IN LISTS ARGN)
        string(REPLACE "=" ";" pair "${point}")
        list(GET pair 0 label)
        list(GET pair 1 value)
        if(NOT first)
            string(APPEND text ", ")
        endif()
        set(first FALSE)
        string(APPEND text "[\n\t\trdfs:label \"${label}\" ;\n\t\trdf:value ${value} ;\n\t]")
    endforeach()
    string(APPEND text " .\n\n")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# run(name, ttl-text, expect-success, expected-values...): the values are the rdf:values
# the file must hold afterwards, in file order.
function(run name text succeed)
    set(file "${WORK_DIR}/${name}.ttl")
    file(WRITE "${file}" "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n\n${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} "-DTTL_FILE=${file}" -P "${SCRIPT}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)

    if(succeed AND NOT rc EQUAL 0)
        message(SEND_ERROR "${name}: the repair failed: ${err}")
        return()
    elseif(NOT succeed)
        if(rc EQUAL 0)
            message(SEND_ERROR "${name}: the repair accepted a file it cannot repair")
        endif()
        return()
    endif()

    file(READ "${file}" result)
    string(REGEX MATCHALL "rdf:value [^ ]+" values "${result}")
    string(REPLACE "rdf:value " "" values "${values}")
    if(NOT values STREQUAL "${ARGN}")
        message(SEND_ERROR "${name}: values are '${values}', expected '${ARGN}'")
    endif()

    # A second run changes nothing.
    execute_process(COMMAND ${CMAKE_COMMAND} "-DTTL_FILE=${file}" -P "${SCRIPT}" RESULT_VARIABLE rc2 OUTPUT_QUIET ERROR_QUIET)
    file(READ "${file}" again)
    if(NOT rc2 EQUAL 0 OR NOT again STREQUAL result)
        message(SEND_ERROR "${name}: a second run changed the file")
    endif()
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")

describe(threeWay knee 0 2 "Soft=0" "Medium=0.5" "Hard=1")
describe(twoWay automakeup 0 1 "Off=0" "On=1")
describe(fiveWay mode 0 4 "a=0" "b=0.25" "c=0.5" "d=0.75" "e=1")
describe(offset detune -1 1 "down=0" "centre=0.5" "up=1")
describe(fractional spread 0 0.5 "narrow=0" "wide=1")
describe(uneven steps 0 3 "x=0" "y=1")
set(float "plug:threshold\n\ta lv2:Parameter ;\n\tlv2:default 0 ;\n\tlv2:minimum -50 ;\n\tlv2:maximum 15 .\n\n")

run(choices "${threeWay}${float}${twoWay}${fiveWay}" TRUE 0 1 2 0 1 0 1 2 3 4)
run(offsetRange "${offset}" TRUE -1 0 1)
run(floatBeforeChoice "${float}${threeWay}" TRUE 0 1 2)
run(fractionalRange "${fractional}" FALSE)
run(pointsDoNotDivideRange "${uneven}" FALSE)
run(noScalePoints "${float}" FALSE)
