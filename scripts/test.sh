#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine (scripts/setup.sh, plus the test and CI
# tools below) and runs every check CI makes:
#   the written style (clang-format) and clang-tidy's checks over src/,
#   the whole test suite, once (no retries),
#   the Debian package made from the Release build, installed into a temporary root and run,
#   the Windows platform layer cross-compiled with mingw-w64 and its tests run under Wine,
#   each fuzz target for 30 s,
#   the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
#   the suites that run threads of their own under ThreadSanitizer.
# KELO_CHECKS picks the checks: any of format tidy suite package windows fuzz asan tsan sanitizers
# (asan: the whole suite under ASan+UBSan with leak detection; tsan: the threaded suites under
# TSan; sanitizers: both). All but `sanitizers` are the default.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KELO_BUILD_DIR:-$ROOT/build}"
CHECKS="${KELO_CHECKS:-format tidy suite package windows fuzz asan tsan}"
# What the checks need on top of what building and running Kelo need (scripts/setup.sh):
PRUEBAS=(
  # test frameworks and benchmarks, style and static checks
  libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy
  # fuzzing of the parsers (scripts/ci/fuzz.sh): clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # test documents (XLS, ZIP)
  python3-xlwt zipcmp zipmerge ziptool
  # a broker of the tests' own on a free loopback port, and its clients; installing it starts
  # Debian's mosquitto service as Debian does, which the tests leave alone
  mosquitto mosquitto-clients
  # the window under a private X server, key presses, screenshots
  xvfb xdotool x11-utils fonts-symbola
  # pseudo-terminal pairs for the serial tests, process tools
  socat psmisc
  # CPU load beside the suite (scripts/ci/bajo_carga.sh)
  stress-ng
  # the Windows platform layer, cross-compiled and run under Wine (scripts/ci/windows.sh)
  g++-mingw-w64-x86-64-posix wine wine64
  # the package's checks (scripts/ci/release.sh)
  desktop-file-utils lintian
)
# The Release build made here is the one every later step shares: tidy reads its compile
# commands, the suite runs its tests, the package is made from its binary (nothing of it is
# configured or built again); the fuzz and sanitizer steps build only what they run.
t0=$SECONDS
KELO_PAQUETES_EXTRA="${PRUEBAS[*]} ${KELO_PAQUETES_EXTRA:-}" \
  KELO_CMAKE_ARGS="-DKELO_BUILD_TESTS=ON -DKELO_BUILD_BENCH=ON ${KELO_CMAKE_ARGS:-}" \
  bash "$ROOT/scripts/setup.sh" "$BUILD_DIR"
echo "==== setup (packages, Release build with tests and benchmarks): $((SECONDS - t0)) s"

pide() { [[ " $CHECKS " == *" $1 "* ]]; }
paso() { # <name> <command...>
  local t0=$SECONDS rc=0
  echo "==== $1"
  "${@:2}" || rc=$?
  echo "==== $1: $((SECONDS - t0)) s, $([ $rc -eq 0 ] && echo passed || echo "FAILED (exit $rc)")"
  return $rc
}

formato() { (cd "$ROOT" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror); }
# Tests start their own broker, fakes and virtual devices; none reaches outside loopback.
# Every test runs once: they wait for events, not for the clock, and pass on a loaded
# machine (scripts/ci/bajo_carga.sh checks that).
suite() { ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" ${KELO_CTEST_ARGS:-}; }

fallos=0
if pide format; then paso "format" formato || fallos=$((fallos + 1)); fi
if pide tidy; then paso "tidy" bash "$ROOT/scripts/ci/tidy.sh" "$BUILD_DIR" || fallos=$((fallos + 1)); fi
if pide suite; then paso "suite" suite || fallos=$((fallos + 1)); fi
if pide package; then
  paso "package" env KELO_RELEASE_BUILD_DIR="$BUILD_DIR" KELO_BUILD_DIR="$BUILD_DIR" \
    bash "$ROOT/scripts/ci/release.sh" || fallos=$((fallos + 1))
fi
if pide windows; then paso "windows" bash "$ROOT/scripts/ci/windows.sh" || fallos=$((fallos + 1)); fi
if pide fuzz; then paso "fuzz" bash "$ROOT/scripts/ci/fuzz.sh" || fallos=$((fallos + 1)); fi
if pide sanitizers; then
  paso "sanitizers" bash "$ROOT/scripts/ci/sanitize.sh" all || fallos=$((fallos + 1))
else
  if pide asan; then paso "asan" bash "$ROOT/scripts/ci/sanitize.sh" address || fallos=$((fallos + 1)); fi
  if pide tsan; then paso "tsan" bash "$ROOT/scripts/ci/sanitize.sh" thread || fallos=$((fallos + 1)); fi
fi
echo "==== $fallos check(s) failed"
[ "$fallos" -eq 0 ]
