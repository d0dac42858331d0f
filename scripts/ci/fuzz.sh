#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan + UBSan, in their own build
# folder) and runs each one from its committed seed corpus, one per core at a time.
# A crash, a sanitizer report, a hang or a memory blow-up fails the run.
#
#   scripts/ci/fuzz.sh                 every target for 30 s (the CI step)
#   scripts/ci/fuzz.sh --time 120      every target for 120 s
#   scripts/ci/fuzz.sh --long          every target to 1,000,000 executions; the document
#                                      readers (xlsx, docx) for 30 minutes instead
#   scripts/ci/fuzz.sh --only docx     only the targets whose name contains the word
#                                      (may be given more than once)
#
# Environment: KELO_FUZZ_BUILD_DIR (default build-fuzz), KELO_FUZZ_NICE (default 10),
# KELO_FUZZ_JOBS (targets run at once, default: the number of cores).
# New inputs found during a run stay in <build>/fuzz/corpus/<target>; a failing input is
# kept as <build>/fuzz/artifacts/<target>/crash-* (or leak-, timeout-, oom-) and its
# file name is printed. Seeds are never changed by a run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${KELO_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
NICE="${KELO_FUZZ_NICE:-10}"
TRABAJOS="${KELO_FUZZ_JOBS:-$(nproc)}"

tiempo=30
largo=0
solo=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) tiempo="$2"; shift 2 ;;
    --long) largo=1; shift ;;
    --only) solo+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

EJECUCIONES_LARGO=1000000
TIEMPO_DOCUMENTOS_LARGO=1800

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (scripts/test.sh installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi

# Line tables only: a report's frames are the same as with full debug information, and the
# build is quicker.
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DKELO_FUZZ=ON -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_BENCH=OFF -DKELO_WERROR=OFF >/dev/null
nice -n "$NICE" cmake --build "$BUILD_DIR" --target kelo_fuzz_todos -- -j2

objetivos=()
# Every target built is run; each must have its seeds in tests/fuzz/corpus/<target>.
sin_semillas=0
for b in "$BUILD_DIR"/tests/fuzz/fuzz_*; do
  [ -x "$b" ] || continue
  n="$(basename "$b")"
  n="${n#fuzz_}"
  if [ ${#solo[@]} -gt 0 ]; then
    elegido=0
    for w in "${solo[@]}"; do [[ "$n" == *"$w"* ]] && elegido=1; done
    [ "$elegido" = 1 ] || continue
  fi
  if [ ! -d "$ROOT/tests/fuzz/corpus/$n" ]; then
    echo "fuzz: fuzz_$n has no seed corpus (tests/fuzz/corpus/$n)" >&2
    sin_semillas=$((sin_semillas + 1))
    continue
  fi
  objetivos+=("$n")
done
if [ ${#objetivos[@]} -eq 0 ]; then
  echo "fuzz: no target selected" >&2
  exit 2
fi

# Every state folder of the targets lives under one temporary folder removed at the end.
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kelo-fuzz.XXXXXX")"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  rmdir "$tmp"
  tmp="$(mktemp -d /dev/shm/kelo-fuzz.XXXXXX)"
fi
trap 'rm -rf "$tmp"' EXIT
export KELO_FUZZ_TMP="$tmp"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target: runs it, prints its failure lines, and leaves its summary line in $tmp.
correr() { # <target>
  local n="$1"
  local bin="$BUILD_DIR/tests/fuzz/fuzz_$n"
  local corpus="$BUILD_DIR/fuzz/corpus/$n"
  local artefactos="$BUILD_DIR/fuzz/artifacts/$n"
  local registro="$BUILD_DIR/fuzz/logs/$n.log"
  mkdir -p "$corpus" "$artefactos" "$(dirname "$registro")"
  local args=(-timeout=60 -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$artefactos/")
  case "$n" in
    xlsx|docx) args+=(-max_len=16384) ;;
  esac
  if [ "$largo" = 1 ]; then
    case "$n" in
      xlsx|docx) args+=(-max_total_time="$TIEMPO_DOCUMENTOS_LARGO") ;;
      *) args+=(-runs="$EJECUCIONES_LARGO") ;;
    esac
  else
    args+=(-max_total_time="$tiempo")
  fi
  echo "=== fuzz_$n ${args[*]}"
  local t0=$SECONDS rc=0 estado ejecuciones
  nice -n "$NICE" "$bin" "${args[@]}" "$corpus" "$ROOT/tests/fuzz/corpus/$n" >"$registro" 2>&1 || rc=$?
  ejecuciones="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$registro" | tail -1 | awk '{print $2}' || true)"
  ejecuciones="${ejecuciones:-?}"
  if [ $rc -eq 0 ]; then
    estado="ok"
  else
    estado="FAILED (exit $rc)"
    grep -E 'ERROR: |SUMMARY: |runtime error|broken promise|Test unit written to' "$registro" | head -8 || true
  fi
  printf '%-22s %12s executions %6ss  %s\n' "fuzz_$n" "$ejecuciones" "$((SECONDS - t0))" "$estado" |
    tee "$tmp/resultado_$n"
}

# Targets run side by side, one per core (KELO_FUZZ_JOBS): each is single-threaded.
inicio_total=$SECONDS
for n in "${objetivos[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$TRABAJOS" ]; do wait -n || true; done
  correr "$n" &
done
wait

resumen=()
fallos=0
for n in "${objetivos[@]}"; do
  linea="$(cat "$tmp/resultado_$n" 2>/dev/null || printf '%-22s  no result' "fuzz_$n")"
  resumen+=("$linea")
  [[ "$linea" == *" ok" ]] || fallos=$((fallos + 1))
done

echo
echo "=== fuzz summary ($((SECONDS - inicio_total)) s)"
printf '%s\n' "${resumen[@]}"
echo "${#objetivos[@]} targets, $fallos failed, $sin_semillas without seeds"
[ "$fallos" -eq 0 ] && [ "$sin_semillas" -eq 0 ]
