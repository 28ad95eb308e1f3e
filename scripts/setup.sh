#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the real-host checks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ccache
  juce-modules-source
  libgtest-dev libbenchmark-dev
  fonts-dejavu-core
  xvfb xauth x11-utils
  jalv jackd2 lv2-dev lilv-utils liblilv-dev
  sox
  clang libclang-rt-14-dev   # libFuzzer and the sanitizer runtimes for the fuzz stage
  clang-22 libclang-rt-22-dev llvm-22   # RealtimeSanitizer and its symbolizer for the rtsan stage
)

need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done

if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
