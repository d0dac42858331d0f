#!/usr/bin/env bash
# Cross-compiles the Windows platform layer and its tests with mingw-w64 (build-win,
# warnings as errors) and runs every test program under Wine, headless: a private Wine
# prefix in a temporary folder, no display, a pseudo-terminal pair that Wine serves as the
# ports COM40 and COM41. Any build error or failed test fails the run.
#
# Environment: KELO_WINDOWS_BUILD_DIR (default build-win), KELO_WINDOWS_NICE (default 10),
# KELO_WINDOWS_JOBS (default: the number of cores).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${KELO_WINDOWS_BUILD_DIR:-$ROOT/build-win}"
NICE="${KELO_WINDOWS_NICE:-10}"
JOBS="${KELO_WINDOWS_JOBS:-$(nproc)}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64.cmake" -DKELO_WINDOWS_LAYER_ONLY=ON >/dev/null
nice -n "$NICE" cmake --build "$BUILD_DIR" -j"$JOBS"

# Debian's "wine" package puts the 64-bit loader in /usr/lib/wine; "wine" itself picks it.
WINE="$(command -v wine64 || true)"
[ -n "$WINE" ] || { [ -x /usr/lib/wine/wine64 ] && WINE=/usr/lib/wine/wine64; } || true
[ -n "$WINE" ] || WINE="$(command -v wine)"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"

export WINEPREFIX
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/kelo-wine.XXXXXX")"
export WINEDEBUG=-all WINEARCH=win64
# No .NET or HTML engine for the prefix (nothing here needs them; their installers would
# ask for downloads); no sound drivers (no sound card on a build machine: the volume test
# then checks that the absence is reported as such).
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,winepulse.drv,wineoss.drv="
unset DISPLAY WAYLAND_DISPLAY

socat_pid=""
limpiar() {
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; wait "$socat_pid" 2>/dev/null || true; fi
  WINEPREFIX="$WINEPREFIX" "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap limpiar EXIT

t0=$SECONDS
"$WINE" wineboot --init >/dev/null 2>&1
echo "Wine prefix ready in $((SECONDS - t0)) s"

# Two linked pseudo-terminals as COM40 and COM41 (Wine opens a COM port through the
# device its dosdevices/comN link names).
socat pty,raw,echo=0,link="$WINEPREFIX/dosdevices/com40" pty,raw,echo=0,link="$WINEPREFIX/dosdevices/com41" &
socat_pid=$!
for _ in $(seq 1 200); do
  [ -e "$WINEPREFIX/dosdevices/com40" ] && [ -e "$WINEPREFIX/dosdevices/com41" ] && break
  kill -0 "$socat_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -e "$WINEPREFIX/dosdevices/com40" ] && [ -e "$WINEPREFIX/dosdevices/com41" ]; then
  export KELO_PRUEBA_PAR_COM="COM40 COM41"
else
  echo "socat gave no pseudo-terminal pair: the COM pair test is skipped" >&2
fi

fallos=0
for exe in "$BUILD_DIR"/pruebas/*.exe; do
  nombre="$(basename "$exe" .exe)"
  log="$BUILD_DIR/pruebas/$nombre.log"
  if (cd "$BUILD_DIR/pruebas" && "$WINE" "$exe" >"$log" 2>&1); then
    omitidas="$(grep -E '^\[  SKIPPED \] [0-9]+ tests?,' "$log" | sed -E 's/^[^0-9]*([0-9]+).*/, \1 skipped/' || true)"
    echo "$nombre: $(grep -E '^\[  PASSED  \]' "$log" | head -1)$omitidas"
  else
    fallos=$((fallos + 1))
    echo "$nombre: FAILED"
    cat "$log"
  fi
done
echo "$fallos Windows test program(s) failed"
[ "$fallos" -eq 0 ]
