#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the real-host checks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ccache
  juce-modules-source
  libexpat1-dev   # the parser of stored state and preset files
  libgtest-dev libbenchmark-dev
  fonts-dejavu-core
  xvfb xauth x11-utils
  jalv jackd2 lv2-dev lilv-utils liblilv-dev
  libjack-jackd2-dev   # JACK headers: the Standalone offers JACK next to ALSA
  sox
  libsndfile1-dev   # the render tool reads and writes its audio files with libsndfile
  clang libclang-rt-14-dev   # libFuzzer and the sanitizer runtimes for the fuzz stage
  clang-22 libclang-rt-22-dev llvm-22   # RealtimeSanitizer and its symbolizer for the rtsan stage
)

need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done

if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup.sh: installing ${need[*]} needs root (or sudo)" >&2; exit 1; }
    SUDO="sudo"
  fi
  # env, not export: sudo would drop the variable, and jackd2 would then ask about
  # real-time priority on the terminal.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
