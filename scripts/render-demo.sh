#!/usr/bin/env bash
# The main job: builds the render tool and runs it. With no arguments it renders the
# built-in demo signal to demo-out.wav in the current folder and prints the summary;
# any arguments go to the render tool as they are, e.g.
#   bash scripts/render-demo.sh in.wav out.wav threshold=-20 ratio=4 oversampling=2
# Works on a fresh Debian 12 machine: it installs what it needs first.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR=${BUILD_DIR:-$root/build}
JOBS=${JOBS:-$(nproc)}

bash "$root/scripts/setup.sh"

# Build output goes to stderr so that stdout carries only the render summary.
{
  cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD_DIR" -j "$JOBS" --target render
} >&2

exec "$BUILD_DIR/host/render" "$@"
