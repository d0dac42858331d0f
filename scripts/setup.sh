#!/usr/bin/env bash
# Installs every Debian package Kelo needs and builds it. Safe to run again.
# Usage: scripts/setup.sh [build-dir]   (default: build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git ca-certificates ccache clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing of the parsers (scripts/ci/fuzz.sh): clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # shared libraries
  nlohmann-json3-dev libpcre2-dev libutf8proc-dev libcurl4-openssl-dev libssl-dev
  libcpp-httplib-dev
  # knowledge base
  libfaiss-dev libopenblas-dev libpoppler-cpp-dev libzip-dev libpugixml-dev libfreexl-dev zipcmp zipmerge ziptool
  python3-xlwt
  # audio
  portaudio19-dev libasound2-dev libasound2-plugins libsndfile1-dev libmpg123-dev alsa-utils libespeak-ng-dev
  libwebrtc-audio-processing-dev
  # serial board, MQTT
  libserialport-dev libmosquitto-dev mosquitto mosquitto-clients
  # desktop
  qt6-base-dev libx11-dev libgl-dev xvfb xdotool x11-utils imagemagick fonts-open-sans fonts-symbola
  # programs used at run time and by the tests
  ffmpeg espeak-ng sox libsox-fmt-mp3 socat vlc-bin vlc-plugin-base procps psmisc iproute2
  playerctl pulseaudio-utils
  # CPU load beside the suite (scripts/ci/bajo_carga.sh)
  stress-ng
  # the Windows platform layer, cross-compiled and run under Wine (scripts/ci/windows.sh)
  g++-mingw-w64-x86-64-posix wine wine64
)

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The broker is started by the tests on a private port; the system service is not needed.
if command -v systemctl >/dev/null 2>&1; then
  $SUDO systemctl disable --now mosquitto >/dev/null 2>&1 || true
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${KELO_BUILD_TYPE:-Release}" -DKELO_WERROR=ON ${KELO_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)"
