#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KELO_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh" "$BUILD_DIR"
cd "$BUILD_DIR"
# Tests start their own broker, fakes and virtual devices; none reaches outside loopback.
# A few end-to-end tests drive real processes (the binary, VLC, a pseudo-terminal board)
# against the clock; on a loaded two-core machine one may miss a deadline, so a failing
# test gets up to two more runs.
ctest --output-on-failure -j"$(nproc)" --repeat until-pass:3 ${KELO_CTEST_ARGS:-}
