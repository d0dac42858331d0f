#!/usr/bin/env bash
# The test suite, several times in a row, while stress-ng keeps every core busy beside it:
# a test that depends on timing fails here. Each run is the plain test command (no retries).
# Usage: scripts/ci/bajo_carga.sh [runs]   (default: 5; KELO_BUILD_DIR as for scripts/test.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
VECES="${1:-5}"
BUILD_DIR="${KELO_BUILD_DIR:-$ROOT/build}"
command -v stress-ng >/dev/null || {
  echo "stress-ng is missing (scripts/test.sh installs it)" >&2
  exit 1
}

stress-ng --cpu "$(nproc)" --quiet &
CARGA=$!
trap 'kill "$CARGA" 2>/dev/null; wait "$CARGA" 2>/dev/null || true' EXIT

fallos=0
for i in $(seq 1 "$VECES"); do
  t0=$SECONDS
  if ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" ${KELO_CTEST_ARGS:-}; then
    echo "== run $i of $VECES under load: passed in $((SECONDS - t0)) s"
  else
    echo "== run $i of $VECES under load: FAILED after $((SECONDS - t0)) s"
    fallos=$((fallos + 1))
  fi
done
echo "== $((VECES - fallos)) of $VECES runs passed under load"
[ "$fallos" -eq 0 ]
