#!/usr/bin/env bash
# CI step: clang-tidy with the checks of .clang-tidy over every source under src/, using the
# compile commands of a configured build. Any finding fails the step.
#
# Usage: scripts/ci/tidy.sh [build dir]   (default: build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
JOBS="${KELO_JOBS:-$(nproc)}"

[ -f "$BUILD_DIR/compile_commands.json" ] || {
  echo "tidy: $BUILD_DIR/compile_commands.json is missing (configure the build first)" >&2
  exit 1
}
TIDY="$(command -v clang-tidy-14 || command -v clang-tidy)"
RUN="$(command -v run-clang-tidy-14 || command -v run-clang-tidy)"

# The build's generated sources (Qt's moc) are not ours; every file of src/ is.
# GCC-only warning flags of the build are unknown to clang: not a finding.
"$RUN" -p "$BUILD_DIR" -clang-tidy-binary "$TIDY" -j "$JOBS" -quiet \
  -extra-arg=-Wno-unknown-warning-option "$ROOT/src/.*\.cpp$" >"$BUILD_DIR/clang-tidy.log" 2>&1 || true
sed -i 's/\x1b\[[0-9;]*m//g' "$BUILD_DIR/clang-tidy.log"  # no colours in the log
if grep -E "(warning|error): .*\[[a-z]+-[a-zA-Z.-]+(,[a-zA-Z.-]+)*\]$" "$BUILD_DIR/clang-tidy.log" | sort -u; then
  echo "tidy: findings above (full log: $BUILD_DIR/clang-tidy.log)" >&2
  exit 1
fi
if grep -q "^Error while processing\|error: " "$BUILD_DIR/clang-tidy.log"; then
  grep -B2 -A2 "^Error while processing\|error: " "$BUILD_DIR/clang-tidy.log" | head -50 >&2
  echo "tidy: clang-tidy could not check every file" >&2
  exit 1
fi
echo "tidy: no findings"
