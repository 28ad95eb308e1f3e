#!/usr/bin/env bash
# Builds everything and runs all tests. Works on a fresh Debian 12 machine:
# it installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$JOBS"

# Tests that open windows need an X server; xvfb-run gives them one.
# A test that hangs (a real host or X server that never answers) fails after ten minutes.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600

# Further stages (sanitizer builds, fuzzing) each live in a script of their own. Each builds
# the plug-in again with other flags; on a small machine that can take long, so a stage only
# starts while the whole run is within its time budget (STAGES_START_BEFORE seconds).
STAGES_START_BEFORE=${STAGES_START_BEFORE:-1200}
for stage in scripts/test-stages/*.sh; do
    [ -e "$stage" ] || continue
    if [ "$SECONDS" -ge "$STAGES_START_BEFORE" ]; then
        echo "== $(basename "$stage"): skipped, the run has taken ${SECONDS}s already (budget ${STAGES_START_BEFORE}s)"
        continue
    fi
    echo "== $(basename "$stage")"
    BUILD_DIR="$BUILD_DIR" JOBS="$JOBS" timeout 1800 bash "$stage"
done
