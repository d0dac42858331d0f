#!/usr/bin/env bash
# Times the real binary from launch to its main loop (the line that announces keyboard
# mode), in a private BASE_DIR with every endpoint on a closed loopback port.
# Usage: bench/arranque.sh [build-dir] [runs]
set -euo pipefail
BUILD="${1:-build}"
RUNS="${2:-10}"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
cp "$BUILD/kelo" "$DIR/kelo"
printf '{\n    "OPENAI_API_KEY": "sk-bench"\n}' > "$DIR/config.json"
export OPENAI_BASE_URL=http://127.0.0.1:9/v1 KELO_TELEGRAM_API_URL=http://127.0.0.1:9 \
       KELO_PROBE_ADDR=127.0.0.1:9 KELO_UPDATE_URL=http://127.0.0.1:9/v.json HOME="$DIR"
unset DISPLAY WAYLAND_DISPLAY
total=0
for i in $(seq "$RUNS"); do
  : > "$DIR/out.log"
  inicio=$(date +%s%N)
  (cd "$DIR" && exec ./kelo < /dev/null > "$DIR/out.log" 2>&1) &
  pid=$!
  for _ in $(seq 3000); do
    grep -q "Modo solo teclado" "$DIR/out.log" && break
    sleep 0.01
  done
  fin=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  ms=$(( (fin - inicio) / 1000000 ))
  total=$(( total + ms ))
  echo "run $i: ${ms} ms"
done
echo "mean start-up to main loop: $(( total / RUNS )) ms over $RUNS runs"
