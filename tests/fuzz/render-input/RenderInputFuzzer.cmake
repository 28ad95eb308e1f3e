# The render tool's input path under fuzzing (libsndfile, then the tool's own checks), built
# with the state fuzzer's sanitizers in the fuzz stage's build folder. Its stored corpus is
# in corpus/ next to this file.
set(BROMMEL_HOST_DIR ${CMAKE_SOURCE_DIR}/host)
add_executable(render_input_fuzzer ${CMAKE_CURRENT_LIST_DIR}/RenderInputFuzzer.cpp
    ${BROMMEL_HOST_DIR}/RenderInput.cpp ${BROMMEL_HOST_DIR}/RenderSoundFile.cpp)
target_include_directories(render_input_fuzzer PRIVATE ${BROMMEL_HOST_DIR})
target_compile_options(render_input_fuzzer PRIVATE ${BROMMEL_SANITIZE} -fsanitize=fuzzer-no-link)
target_link_options(render_input_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(render_input_fuzzer PRIVATE brommel_plugin_code PkgConfig::SNDFILE)
