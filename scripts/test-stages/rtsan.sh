#!/usr/bin/env bash
# RealtimeSanitizer stage: builds the block-path test with clang-22's -fsanitize=realtime
# (the whole plug-in library and JUCE's modules included) in a build folder of its own and
# runs it. processBlock runs as a real-time function there: any allocation, lock or system
# call inside it aborts the run, except the two JUCE listener locks in rtsan-allowed.supp.
set -euo pipefail
cd "$(dirname "$0")/../.."

RTSAN_BUILD_DIR=${RTSAN_BUILD_DIR:-${BUILD_DIR:-build}-rtsan}
# JUCE 7.0.5 holds a template body that newer clang rejects before it is ever used
# (AudioPluginInstance's channel-layout constructor); parse template bodies on use only.
# No tail calls, so that every frame of an accepted call stays on the reported stack.
flags="-fsanitize=realtime -fno-omit-frame-pointer -fno-optimize-sibling-calls -g -fdelayed-template-parsing"

. scripts/test-stages/lib/build-variant.sh
build_variant "$RTSAN_BUILD_DIR" rtsan_tests \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=realtime"

export RTSAN_OPTIONS="halt_on_error=true suppressions=$PWD/scripts/test-stages/rtsan-allowed.supp external_symbolizer_path=/usr/bin/llvm-symbolizer-22 ${RTSAN_OPTIONS:-}"
export JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu
"$RTSAN_BUILD_DIR/tests/rtsan/rtsan_tests" --gtest_brief=1
