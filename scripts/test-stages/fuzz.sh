#!/usr/bin/env bash
# Fuzzes the session state and preset-file code, then the render tool's input path: builds
# the libFuzzer targets with clang (address and undefined-behaviour sanitizers over the whole
# plug-in library) in a build folder of its own, replays every stored input under the
# sanitizers, then fuzzes for a bounded time in one process per core, starting from the
# stored corpus. A crash, a leak or a broken property fails the stage and leaves the input in
# the build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-${BUILD_DIR:-build}-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

. scripts/test-stages/lib/build-variant.sh
build_variant "$FUZZ_BUILD_DIR" state_fuzzer \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBROMMEL_FUZZ=ON

fuzzer="$FUZZ_BUILD_DIR/tests/fuzz/state_fuzzer"
options=(-max_len=4096 -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -artifact_prefix="$FUZZ_BUILD_DIR/")

# Each stored input once, on its own and whole (the fuzzing's -max_len would cut the larger
# ones short, and the largest is a state block one byte over the reader's 1 MB cap): fuzzing
# in forked processes would merely leave out a stored input that crashes.
"$fuzzer" "${options[@]}" -max_len=2097152 tests/fuzz/corpus/*

# The fuzzer adds what it finds to its working corpus; the stored one stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/* "$work/"

"$fuzzer" "$work" "${options[@]}" -fork="${FUZZ_WORKERS:-$(nproc)}" -max_total_time="$FUZZ_SECONDS"

# The render tool's input path (libsndfile, then the tool's own checks), in the same build
# folder: each stored input once, then a shorter run from its own corpus.
cmake --build "$FUZZ_BUILD_DIR" -j "${JOBS:-$(nproc)}" --target render_input_fuzzer
input_fuzzer="$FUZZ_BUILD_DIR/tests/fuzz/render_input_fuzzer"
"$input_fuzzer" "${options[@]}" tests/fuzz/render-input/corpus/*
mkdir "$work/render-input"
cp tests/fuzz/render-input/corpus/* "$work/render-input/"
"$input_fuzzer" "$work/render-input" "${options[@]}" -fork="${FUZZ_WORKERS:-$(nproc)}" \
    -max_total_time="${RENDER_INPUT_FUZZ_SECONDS:-30}"
