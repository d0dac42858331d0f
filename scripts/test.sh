#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KELO_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh" "$BUILD_DIR"

# The written style: every source as .clang-format lays it out.
(cd "$ROOT" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror)

cd "$BUILD_DIR"
# Tests start their own broker, fakes and virtual devices; none reaches outside loopback.
# Every test runs once: they wait for events, not for the clock, and pass on a loaded
# machine (scripts/ci/bajo_carga.sh checks that).
ctest --output-on-failure -j"$(nproc)" ${KELO_CTEST_ARGS:-}
