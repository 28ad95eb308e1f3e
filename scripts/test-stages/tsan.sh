#!/usr/bin/env bash
# ThreadSanitizer stage: builds the processor tests with -fsanitize=thread (the whole
# plug-in library and JUCE's modules included) in a build folder of its own and runs
# them; the concurrency test drives the audio, host and message threads at once.
# No race is suppressed: any report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-${BUILD_DIR:-build}-tsan}
flags="-fsanitize=thread -fno-omit-frame-pointer -g"

# clang, not GCC: with GCC the signal chain's load-time AVX2 selection (target_clones, an
# ifunc resolver) runs instrumented code before the ThreadSanitizer runtime is up and the
# program crashes on start. The tests run from here, not through ctest, so their discovery
# waits for test time instead of running the instrumented binary during the build.
. scripts/test-stages/lib/build-variant.sh
build_variant "$TSAN_BUILD_DIR" processor_tests \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu
"$TSAN_BUILD_DIR/tests/processor_tests" --gtest_brief=1 ${TSAN_GTEST_FILTER:+--gtest_filter="$TSAN_GTEST_FILTER"}
