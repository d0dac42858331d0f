#!/usr/bin/env bash
# Soak of the real binary over MQTT: TURNS turns (10,000 by default) against the OpenAI
# fake and a real mosquitto broker on 127.0.0.1; prints the program's RSS after the
# warm-up and at the end, and their ratio, and fails when the end is more than 10% above.
# Every turn ends with the program's 0.2 s pause and speaks its answer, so 10,000 turns
# take about 70 minutes here.
# Usage: bench/soak_mqtt.sh [build-dir] [turns] [warm-up turns]
set -euo pipefail
BUILD="${1:-build}"
TURNS="${2:-10000}"
WARMUP="${3:-200}"
ninja -C "$BUILD" kelo kelo_soak_mqtt >/dev/null
unset DISPLAY WAYLAND_DISPLAY
exec "$BUILD/bench/soak/kelo_soak_mqtt" "$TURNS" "$WARMUP"
