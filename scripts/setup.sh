#!/usr/bin/env bash
# Installs the Debian packages that building and running Kelo need, and builds it. Safe to
# run again. It leaves the system's services alone: nothing is stopped, disabled or masked.
# The test and CI tools (test frameworks, clang-tidy, the fuzzing compiler, Wine, a broker for
# the tests, ...) are installed by scripts/test.sh on top of these.
# Usage: scripts/setup.sh [build-dir]   (default: build)
#   KELO_BUILD_TYPE       CMake build type (default Release)
#   KELO_CMAKE_ARGS       further CMake arguments
#   KELO_PAQUETES_EXTRA   further Debian packages to install with these (scripts/test.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  # shared libraries
  nlohmann-json3-dev libpcre2-dev libutf8proc-dev libcurl4-openssl-dev libssl-dev
  libcpp-httplib-dev
  # knowledge base
  libfaiss-dev libopenblas-dev libpoppler-cpp-dev libzip-dev libpugixml-dev libfreexl-dev
  # audio (sox with its MP3 format makes the announcement chime at build time)
  portaudio19-dev libasound2-dev libasound2-plugins libsndfile1-dev libmpg123-dev alsa-utils libespeak-ng-dev
  libwebrtc-audio-processing-dev
  sox libsox-fmt-mp3
  # serial board, MQTT client library (the broker is the household's own)
  libserialport-dev libmosquitto-dev
  # desktop (ImageMagick draws the icon at build time)
  qt6-base-dev libx11-dev libgl-dev imagemagick fonts-open-sans
  # programs used at run time: voice notes, the local voice, music, media keys, volume,
  # network listings, opening files and the desktop's folders
  ffmpeg espeak-ng vlc-bin vlc-plugin-base playerctl pulseaudio-utils procps iproute2 xdg-utils xdg-user-dirs
)
# shellcheck disable=SC2206
EXTRA=(${KELO_PAQUETES_EXTRA:-})

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}" "${EXTRA[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A new build folder gets the program alone; one that is there keeps its own choice
# (scripts/test.sh turns the tests and benchmarks on through KELO_CMAKE_ARGS).
SOLO_PROGRAMA=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then SOLO_PROGRAMA=(-DKELO_BUILD_TESTS=OFF -DKELO_BUILD_BENCH=OFF); fi
# shellcheck disable=SC2086
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${KELO_BUILD_TYPE:-Release}" -DKELO_WERROR=ON \
  "${SOLO_PROGRAMA[@]}" ${KELO_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)"
