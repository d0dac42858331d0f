#!/usr/bin/env bash
# CI step: builds the Release configuration that the Debian package is made from (warnings
# as errors), makes the .deb with CPack, unpacks it into a temporary root and runs the
# installed binary there as a user would (after desktop-file-validate on the desktop entries
# and lintian on the package, which must report no error): --version, --help, a headless start against the
# OpenAI fake with HOME in a temporary folder (its state must appear in
# $XDG_DATA_HOME/kelo), one MQTT question through a private broker, and the user unit
# through `systemd-analyze verify` where systemd is installed. Nothing leaves 127.0.0.1.
#
# Usage: scripts/ci/release.sh
#   KELO_RELEASE_BUILD_DIR  Release build folder (default build-release; an existing Release
#                           build there, such as the test command's, is used as it is)
#   KELO_BUILD_DIR          the test build folder that has kelo_fakes_server (default build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
REL_DIR="${KELO_RELEASE_BUILD_DIR:-$ROOT/build-release}"
BUILD_DIR="${KELO_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc)"

paso() { echo "== $*"; }
falla() { echo "FALLO: $*" >&2; exit 1; }

# Waits until FILE holds a line matching the extended regular expression, up to SECONDS.
esperar_linea() {
  local archivo="$1" patron="$2" limite=$(( $(date +%s) + $3 ))
  until grep -Eq -- "$patron" "$archivo" 2>/dev/null; do
    [ "$(date +%s)" -lt "$limite" ] || return 1
    sleep 0.2
  done
}

TMP="$(mktemp -d "${TMPDIR:-/tmp}/kelo-release.XXXXXX")"
PIDS=()
limpiar() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap limpiar EXIT

if grep -qx "CMAKE_BUILD_TYPE:STRING=Release" "$REL_DIR/CMakeCache.txt" 2>/dev/null; then
  # A Release build that is there already (the test command's own): the package is made
  # from it as it is configured.
  paso "Release build in $REL_DIR (already configured)"
  cmake --build "$REL_DIR" -j"$JOBS" --target kelo
else
  paso "Release build in $REL_DIR (only what the package holds)"
  cmake -S "$ROOT" -B "$REL_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_WERROR=ON \
    -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$REL_DIR" -j"$JOBS"
fi

paso "Debian package"
rm -f "$REL_DIR"/kelo_*.deb
(cd "$REL_DIR" && cpack -G DEB >/dev/null)
DEB="$(ls "$REL_DIR"/kelo_*.deb)"
dpkg-deb --info "$DEB"
VERSION="$(dpkg-deb --field "$DEB" Version)"
DEPENDS="$(dpkg-deb --field "$DEB" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')"
CONTENIDO="$(dpkg-deb --contents "$DEB" | awk '{print $NF}')"
for f in ./usr/bin/kelo ./usr/share/kelo/timbre.mp3 ./usr/share/kelo/kelo.png \
         ./usr/share/kelo/autostart/kelo.desktop ./usr/share/applications/kelo.desktop \
         ./usr/share/icons/hicolor/256x256/apps/kelo.png ./usr/lib/systemd/user/kelo.service \
         ./usr/share/doc/kelo/copyright ./usr/share/doc/kelo/changelog.gz; do
  grep -qx -- "$f" <<<"$CONTENIDO" || falla "falta $f en el paquete"
done

RAIZ="$TMP/raiz"
dpkg-deb -x "$DEB" "$RAIZ"
KELO="$RAIZ/usr/bin/kelo"

paso "desktop-file-validate on the desktop entries"
command -v desktop-file-validate >/dev/null || falla "falta desktop-file-validate (scripts/test.sh instala desktop-file-utils)"
desktop-file-validate "$RAIZ/usr/share/applications/kelo.desktop" "$RAIZ/usr/share/kelo/autostart/kelo.desktop" ||
  falla "las entradas de escritorio no pasan desktop-file-validate"

paso "lintian on the package (no errors)"
command -v lintian >/dev/null || falla "falta lintian (scripts/test.sh lo instala)"
lintian --fail-on error --tag-display-limit 0 "$DEB" || falla "lintian encuentra errores en el paquete"

paso "Dependencies: every library the binary needs comes from a declared package"
CACHE_LD="$(ldconfig -p)"
for lib in $(readelf -d "$KELO" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  ruta="$(awk -v l="$lib" '$1 == l {print $NF}' <<<"$CACHE_LD" | head -n 1)"
  [ -n "$ruta" ] || falla "no se encuentra $lib"
  # The C library and its loader come with every system.
  case "$lib" in libc.so.* | libm.so.* | ld-linux*) continue ;; esac
  real="$(readlink -f "$ruta")"
  # dpkg may know the file under /lib rather than /usr/lib (merged /usr).
  paquete="$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || true)"
  paquete="${paquete%%:*}"
  [ -n "$paquete" ] || falla "ningún paquete instalado tiene $real"
  # A library chosen through alternatives (BLAS, LAPACK) is declared by its soname.
  grep -qx -e "$paquete" -e "$lib" <<<"$DEPENDS" ||
    falla "$lib ($paquete) no está entre las dependencias del paquete"
done

paso "Command line"
[ "$("$KELO" --version)" = "kelo $VERSION" ] || falla "kelo --version no dice kelo $VERSION"
AYUDA="$("$KELO" --help)"
grep -q "^Uso: kelo \[--version | --help\]" <<<"$AYUDA" || falla "kelo --help sin la línea de uso"
grep -q "XDG_DATA_HOME" <<<"$AYUDA" || falla "kelo --help sin las variables de entorno"
set +e
"$KELO" --no-existe 2>"$TMP/uso.txt"
estado=$?
set -e
[ "$estado" = 2 ] && grep -q "^Uso: kelo" "$TMP/uso.txt" || falla "un argumento desconocido no da la línea de uso y el estado 2"

if command -v systemd-analyze >/dev/null 2>&1; then
  paso "systemd-analyze verify"
  # The unit names /usr/bin/kelo; it is verified against the unpacked binary.
  mkdir -p "$TMP/unidad"
  sed "s|^ExecStart=/usr/bin/kelo|ExecStart=$KELO|" "$RAIZ/usr/lib/systemd/user/kelo.service" >"$TMP/unidad/kelo.service"
  grep -q "^ExecStart=$KELO\$" "$TMP/unidad/kelo.service" || falla "la unidad no arranca /usr/bin/kelo"
  systemd-analyze verify --man=no "$TMP/unidad/kelo.service"
fi

paso "Fakes"
if [ ! -x "$BUILD_DIR/tests/fakes/kelo_fakes_server" ]; then
  [ -f "$BUILD_DIR/build.ninja" ] ||
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON >/dev/null
  cmake --build "$BUILD_DIR" -j"$JOBS" --target kelo_fakes_server
fi
CLAVE="sk-test-kelo-0123456789"
"$BUILD_DIR/tests/fakes/kelo_fakes_server" --openai-key "$CLAVE" --ignore-stdin >"$TMP/fakes.txt" 2>&1 &
PIDS+=($!)
esperar_linea "$TMP/fakes.txt" "^OPENAI_PORT=[0-9]+ " 20 || falla "el servidor de fakes no arrancó"
OPENAI_PORT="$(sed -n 's/^OPENAI_PORT=\([0-9]*\) .*/\1/p' "$TMP/fakes.txt")"

HOME_K="$TMP/home"
DATOS="$TMP/datos"  # XDG_DATA_HOME
mkdir -p "$HOME_K"
arrancar_kelo() {  # log file
  (cd "$HOME_K" && exec env -i \
    HOME="$HOME_K" XDG_DATA_HOME="$DATOS" TMPDIR="$TMP" LANG=C.UTF-8 \
    PATH="$ROOT/tests/fixtures/fakebin:/usr/bin:/bin" \
    OPENAI_API_KEY="$CLAVE" OPENAI_BASE_URL="http://127.0.0.1:$OPENAI_PORT/v1" \
    KELO_TELEGRAM_API_URL="http://127.0.0.1:9" KELO_PROBE_ADDR="127.0.0.1:9" \
    KELO_UPDATE_URL="http://127.0.0.1:9/kelo/version.json" \
    KELO_FAKEBIN_LOG="$TMP/fakebin.log" KELO_FAKEBIN_DIR="$TMP" \
    "$KELO" </dev/null >"$1" 2>&1) &
  KELO_PID=$!
  PIDS+=("$KELO_PID")
}
parar_kelo() {
  kill "$KELO_PID" 2>/dev/null || true
  wait "$KELO_PID" 2>/dev/null || true
}
LISTO="No hay Arduino/ESP32 conectado"

paso "Headless start of the installed binary"
arrancar_kelo "$TMP/kelo1.txt"
esperar_linea "$TMP/kelo1.txt" "$LISTO" 60 || { cat "$TMP/kelo1.txt"; falla "kelo no llegó al bucle principal"; }
parar_kelo
grep -qF "No se encontró $DATOS/kelo/config.json. Se creó uno nuevo." "$TMP/kelo1.txt" ||
  { cat "$TMP/kelo1.txt"; falla "config.json no se creó en \$XDG_DATA_HOME/kelo"; }
[ "$(stat -c %a "$DATOS/kelo")" = 700 ] || falla "la carpeta de datos no es privada"
[ "$(stat -c %a "$DATOS/kelo/config.json")" = 600 ] || falla "config.json no es privado"
[ "$(ls "$RAIZ/usr/bin")" = kelo ] || falla "se escribió junto al ejecutable instalado"

paso "A question over MQTT, answered and remembered in the data folder"
MQTT_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$MQTT_PORT" >"$TMP/mosquitto.conf"
mosquitto -c "$TMP/mosquitto.conf" >"$TMP/mosquitto.txt" 2>&1 &
PIDS+=($!)
python3 - "$DATOS/kelo/config.json" "$MQTT_PORT" <<'PY'
import json, sys
ruta, puerto = sys.argv[1], sys.argv[2]
with open(ruta, encoding="utf-8") as f:
    cfg = json.load(f)
cfg.update({"MQTT_ENABLED": True, "MQTT_BROKER": "127.0.0.1", "MQTT_PORT": puerto, "MQTT_BASE_TOPIC": "kelo/ci"})
with open(ruta, "w", encoding="utf-8") as f:
    json.dump(cfg, f, indent=4, ensure_ascii=False)
PY
curl -sf -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$OPENAI_PORT/__fake/script" \
  -d '{"chat": ["La capital de Perú es Lima.", "{\"personal\": {\"pais_favorito\": \"Perú\"}}"]}' >/dev/null
arrancar_kelo "$TMP/kelo2.txt"
esperar_linea "$TMP/kelo2.txt" "MQTT conectado a 127.0.0.1:$MQTT_PORT" 60 || { cat "$TMP/kelo2.txt"; falla "sin MQTT"; }
esperar_linea "$TMP/kelo2.txt" "$LISTO" 60 || { cat "$TMP/kelo2.txt"; falla "kelo no llegó al bucle principal"; }
# The retained online status shows that the subscription is in place before the question.
mosquitto_sub -h 127.0.0.1 -p "$MQTT_PORT" -t kelo/ci/status -t kelo/ci/response -v >"$TMP/mqtt.txt" &
PIDS+=($!)
esperar_linea "$TMP/mqtt.txt" "^kelo/ci/status " 30 || falla "sin estado en kelo/ci/status"
mosquitto_pub -h 127.0.0.1 -p "$MQTT_PORT" -t kelo/ci/cmd -m "¿cuál es la capital de Perú?"
esperar_linea "$TMP/mqtt.txt" "^kelo/ci/response .*Lima" 60 || { cat "$TMP/kelo2.txt" "$TMP/mqtt.txt"; falla "sin respuesta en kelo/ci/response"; }
esperar_linea "$DATOS/kelo/memoria_kelo.json" "pais_favorito" 30 || { cat "$TMP/kelo2.txt"; falla "la memoria no se guardó"; }
parar_kelo
paso "OK: $DEB"
