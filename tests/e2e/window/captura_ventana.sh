#!/usr/bin/env bash
# Takes a screenshot (PNG) of the real program's window on a private Xvfb server.
# Usage: tests/e2e/window/captura_ventana.sh [build-dir] [out.png] [WIDTHxHEIGHT]
# With a size, the window is resized to it before the screenshot.
# The program runs from a temporary copy with a test configuration: every service
# endpoint points at a closed loopback port and the fake network programs come first
# in PATH, so nothing leaves the machine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
BUILD="${1:-$ROOT/build}"
OUT="${2:-$BUILD/tests/e2e/window/captura_ventana.png}"
SIZE="${3:-}"
[ -x "$BUILD/kelo" ] || { echo "no existe $BUILD/kelo" >&2; exit 1; }

TMP="$(mktemp -d)"
XPID=""
KPID=""
fin() {
  [ -n "$KPID" ] && kill "$KPID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap fin EXIT

# Xvfb chooses a free display and writes its number once it accepts clients.
exec {FD}> "$TMP/display"
Xvfb -displayfd "$FD" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$TMP/display")"

mkdir -p "$TMP/base" "$TMP/home"
cp "$BUILD/kelo" "$TMP/base/kelo"
cat > "$TMP/base/config.json" <<'EOF'
{
    "OPENAI_API_KEY": "sk-captura",
    "puerto_forzado": "",
    "TELEGRAM_TOKEN": "",
    "TELEGRAM_CHAT_ID": "",
    "TELEGRAM_ALLOWED_CHAT_IDS": "",
    "TELEGRAM_NAME_MAP": "",
    "MQTT_ENABLED": false,
    "MQTT_BROKER": "",
    "MQTT_PORT": "1883",
    "MQTT_USER": "",
    "MQTT_PASS": "",
    "MQTT_BASE_TOPIC": "kelo/casa"
}
EOF
(
  cd "$TMP/base"
  HOME="$TMP/home" PATH="$ROOT/tests/fixtures/fakebin:$PATH" \
    OPENAI_BASE_URL=http://127.0.0.1:9/v1 KELO_TELEGRAM_API_URL=http://127.0.0.1:9 \
    KELO_PROBE_ADDR=127.0.0.1:9 KELO_UPDATE_URL=http://127.0.0.1:9/kelo/version.json \
    exec ./kelo </dev/null >"$TMP/kelo.log" 2>&1
) &
KPID=$!

ID=""
for _ in $(seq 150); do
  ID="$(xdotool search --onlyvisible --name '^KELO$' 2>/dev/null | head -n1 || true)"
  [ -n "$ID" ] && break
  sleep 0.1
done
[ -n "$ID" ] || { echo "la ventana no apareció" >&2; cat "$TMP/kelo.log" >&2; exit 1; }
# Let the start-up finish writing in the answer box.
for _ in $(seq 100); do grep -q "Arduino/ESP32 conectado" "$TMP/kelo.log" && break; sleep 0.1; done
if [ -n "$SIZE" ]; then
  xdotool windowsize "$ID" "${SIZE%x*}" "${SIZE#*x}"
fi
sleep 1
mkdir -p "$(dirname "$OUT")"
import -window "$ID" "$OUT"
echo "$OUT"
