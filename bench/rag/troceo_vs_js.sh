#!/usr/bin/env bash
# The splitter against the JavaScript RecursiveCharacterTextSplitter of the npm package
# @langchain/textsplitters (same 900/150 settings), both timed inside their own process
# with start-up excluded, on three inputs made here: prose, CSV-like lines and one long
# line without spaces. Checks that both give the same chunks and prints, per input, the
# C++ time, the JavaScript time and their ratio (C++ / JavaScript; the bound is 0.333,
# i.e. at least 3 times as fast).
#
# Usage: bench/rag/troceo_vs_js.sh [build-dir] [figures-file]
# The figures file, when given, gets one JSON line per input for scripts/bench.sh.
# Needs node and npm; the reference is installed once into bench/rag/js (npm ci).
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$AQUI/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
FIGURAS="${2:-}"
COTA=0.333
RONDAS=3
REPETICIONES=11
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

ninja -C "$BUILD" kelo_troceo_medida >/dev/null
if [ ! -d "$AQUI/js/node_modules/@langchain/textsplitters" ]; then
  (cd "$AQUI/js" && npm ci --no-audit --no-fund --silent)
fi

python3 - "$TMP" <<'PY'
import os, random, sys
tmp = sys.argv[1]
rng = random.Random(17)
palabras = ("contrato cliente factura pago vencimiento señor cláusula horario empresa servicio número dirección "
            "teléfono año el la de que y en los del se las por un para con una su al lo como más pero sus le ya "
            "fue este ha sí porque esta son entre cuando muy sin sobre también me hasta hay donde quien desde "
            "todo nos durante todos uno les ni contra otros ese eso ante ellos e esto mí antes algunos qué unos "
            "yo otro otras otra él tanto esa estos mucho quienes nada muchos cual poco ella estar estas").split()
# Prose: sentences in lines, lines in paragraphs, some paragraphs longer than a chunk.
parrafos = []
while sum(len(p) for p in parrafos) < 1_000_000:
    lineas = []
    for _ in range(rng.randint(1, 12)):
        frase = " ".join(rng.choice(palabras) for _ in range(rng.randint(6, 40)))
        if rng.random() < 0.2:
            frase += " " + str(rng.randint(100, 99999))
        lineas.append(frase[0].upper() + frase[1:] + ".")
    parrafos.append("\n".join(lineas))
open(os.path.join(tmp, "prosa.txt"), "w", encoding="utf-8").write("\n\n".join(parrafos))
# CSV-like lines: no blank line anywhere.
filas = ["id;nombre;ciudad;importe;fecha"]
while sum(len(f) + 1 for f in filas) < 1_000_000:
    filas.append(f"{rng.randint(1000, 999999)};{rng.choice(palabras).capitalize()} {rng.choice(palabras)};"
                 f"{rng.choice(palabras)};{rng.randint(0, 99999) / 100:.2f};2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}")
open(os.path.join(tmp, "csv.txt"), "w", encoding="utf-8").write("\n".join(filas) + "\n")
# One long line without spaces (a base64 blob, an accented letter here and there).
letras = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
open(os.path.join(tmp, "linea.txt"), "w", encoding="utf-8").write(
    "".join(rng.choice(letras) if rng.random() < 0.99 else "ñ" for _ in range(300_000)))
PY

entradas=("$TMP/prosa.txt" "$TMP/csv.txt" "$TMP/linea.txt")
for r in $(seq "$RONDAS"); do
  "$BUILD/bench/rag/kelo_troceo_medida" "$REPETICIONES" "$TMP/cpp.json" "${entradas[@]}" >>"$TMP/cpp.txt"
  (cd "$AQUI/js" && node trocear.mjs "$REPETICIONES" "$TMP/js.json" "${entradas[@]}") >>"$TMP/js.txt"
done

python3 - "$TMP" "$COTA" "$FIGURAS" <<'PY'
import json, os, statistics, sys
tmp, cota, figuras = sys.argv[1], float(sys.argv[2]), sys.argv[3]
def tiempos(nombre):
    t = {}
    for linea in open(os.path.join(tmp, nombre)):
        entrada, ms = linea.rsplit(" ", 1)
        t.setdefault(os.path.basename(entrada), []).append(float(ms))
    return {k: statistics.median(v) for k, v in t.items()}
cpp, js = tiempos("cpp.txt"), tiempos("js.txt")
trozos_cpp = json.load(open(os.path.join(tmp, "cpp.json")))
trozos_js = json.load(open(os.path.join(tmp, "js.json")))
mal = False
lineas = []
for entrada in sorted(trozos_cpp):
    nombre = os.path.basename(entrada).removesuffix(".txt")
    a, b = trozos_cpp[entrada], trozos_js[entrada]
    if a != b:
        i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        error = f"the chunks differ ({len(a)} C++, {len(b)} JavaScript; first difference at chunk {i})"
        print(f"troceo_{nombre}: {error}")
        lineas.append(json.dumps({"name": f"troceo_{nombre}", "error": error, "bound": cota}))
        mal = True
        continue
    v, r = cpp[nombre + ".txt"], js[nombre + ".txt"]
    print(f"troceo_{nombre}: {v * 1000:.1f} µs against {r * 1000:.1f} µs (JavaScript, {len(a)} identical chunks): "
          f"ratio {v / r:.3f}, {r / v:.1f}x as fast (bound {cota})")
    lineas.append(json.dumps({"name": f"troceo_{nombre}", "value": round(v * 1000, 1),
                              "reference": round(r * 1000, 1), "ratio": round(v / r, 3), "bound": cota}))
    mal = mal or v / r > cota
if figuras:
    with open(figuras, "a") as f:
        for l in lineas:
            f.write(l + "\n")
sys.exit(1 if mal else 0)
PY
