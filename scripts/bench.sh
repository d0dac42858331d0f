#!/usr/bin/env bash
# Runs the benchmarks whose figures are compared with a reference measured in the same run
# (these machines are shared: only the ratio of two figures taken side by side means
# something). Prints each figure as it comes and, as its last line, one JSON object:
#   {"<figure>": {"value": <µs>, "reference": <µs>, "ratio": <value/reference>, "bound": <max ratio>}, ...}
# A benchmark that reports a counter "mediana" (seconds) beside its figure adds
# "value_median" and "reference_median" (µs) to it.
# A figure whose promise is a time rather than a ratio carries an absolute bound in µs as
# well ("abs_bound": <max µs>); its ratio bound may then be "-" (null in the JSON). The
# reference is still measured and printed beside it.
# Exits with 1 when a figure is above a bound it carries.
#
# Usage: scripts/bench.sh [build-dir]   (default: build; the benchmarks are built first)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

# <figure> <target> <program below the build> <benchmark> <reference benchmark> <ratio bound|-> [<bound in µs>]
FIGURAS=(
  "busqueda_vectorial kelo_bench_rag bench/rag/kelo_bench_rag BM_BusquedaVectorial BM_ReferenciaSgemv 2.0"
  "busqueda_exacta_tras_reinicio kelo_bench_rag bench/rag/kelo_bench_rag BM_BusquedaExactaTrasReinicio BM_BusquedaExactaTibia 2.0"
  # Memory figures: 1 µs stands for 1 KiB (see bench/rag/rag_bench.cpp).
  "memoria_tras_construir kelo_bench_rag bench/rag/kelo_bench_rag BM_MemoriaTrasConstruir BM_DatosCrudos 1.3"
  "memoria_indice_cargado kelo_bench_rag bench/rag/kelo_bench_rag BM_MemoriaIndiceCargado BM_DatosCrudos 1.2"
  "memoria_troceo_linea kelo_bench_rag bench/rag/kelo_bench_rag BM_MemoriaTroceoLinea BM_TamanoLinea 3.0"
  "memoria_nota_10000_trozos kelo_bench_rag bench/rag/kelo_bench_rag BM_MemoriaNota BM_DatosCrudos 1.5"
  # The first exact search of a fresh process against its second one.
  "busqueda_exacta_primera_en_proceso kelo_bench_rag bench/rag/kelo_bench_rag BM_BusquedaExactaPrimeraEnProceso BM_BusquedaExactaSegundaEnProceso 3.0"
  "primera_respuesta_tras_reinicio kelo_bench_rag_reinicio bench/rag/kelo_bench_rag_reinicio BM_PrimeraRespuestaTrasReinicio BM_PrimeraRespuestaSinDocumentos - 300000"
  "nota_con_10000_trozos kelo_bench_rag_reinicio bench/rag/kelo_bench_rag_reinicio BM_NotaCon10000Trozos BM_FechaCon10000Trozos - 300000"
  "mqtt_hasta_hablando kelo_bench_turno bench/turno/kelo_bench_turno BM_MqttHastaHablando BM_LlamadaChat 1.2"
  "telegram_hasta_envio kelo_bench_turno bench/turno/kelo_bench_turno BM_TelegramHastaEnvio BM_LlamadaChat 1.2"
  "mqtt_hasta_pensando kelo_bench_turno bench/turno/kelo_bench_turno BM_MqttHastaPensando BM_IdaYVueltaMqtt - 5000"
  "mqtt_hasta_pensando_con_placa kelo_bench_turno bench/turno/kelo_bench_turno BM_MqttHastaPensandoConPlaca BM_IdaYVueltaMqttConPlaca - 5000"
  # The p95 of the same pick-up beside a two-hop echo through the broker (the medians of
  # both come with it, as "value_median" and "reference_median").
  "pensando_p95 kelo_bench_turno bench/turno/kelo_bench_turno BM_PensandoP95 BM_EcoDosSaltosP95 2.0"
  "voz_hasta_primer_frame kelo_bench_audio bench/audio/kelo_bench_audio BM_VozHastaPrimerFrame BM_PrimerByteVoz - 250000"
  # Audio time from the end of the speech to the end of the recording, beside the 0.7 s of
  # silence that end it; bound: 0.9 s.
  "fin_de_voz kelo_bench_fin_de_voz bench/audio/kelo_bench_fin_de_voz BM_FinDeVoz BM_ObjetivoFinDeVoz 1.286"
  # From the end of the user's speech to the first sound of a streamed answer, beside the
  # fakes' latencies on that path added up (see bench/flujo/flujo_bench.cpp).
  "fin_de_voz_hasta_audio kelo_bench_flujo bench/flujo/kelo_bench_flujo BM_FinDeVozHastaAudio BM_SumaLatencias - 1500000"
  "telegram_durante_voz kelo_bench_flujo bench/flujo/kelo_bench_flujo BM_TelegramDuranteVoz BM_LlamadaModelo 1.2"
  "hablando_tras_turno kelo_bench_flujo bench/flujo/kelo_bench_flujo BM_HablandoTrasTurno BM_LlamadaModelo 1.2"
)

objetivos=()
for f in "${FIGURAS[@]}"; do
  read -r _ objetivo _ <<<"$f"
  objetivos+=("$objetivo")
done
ninja -C "$BUILD" "${objetivos[@]}" >/dev/null

for f in "${FIGURAS[@]}"; do
  read -r nombre _ programa medida referencia cota cota_abs <<<"$f"
  # Both benchmarks in one run, repeated and interleaved by the library; the medians count.
  # A name may carry the library's suffixes ("/iterations:3/manual_time").
  "$BUILD/$programa" --benchmark_filter="^($medida|$referencia)(/.*)?\$" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$TMP/$nombre.json" 2>/dev/null
  echo "$nombre $medida $referencia $cota ${cota_abs:--}" >>"$TMP/figuras.txt"
done

# Figures measured by their own scripts, which append one JSON line each to the file they
# are given: {"name", "value", "reference", "ratio", "bound"}, or {"name", "error", "bound"}
# when the figure could not be taken.
EXTRAS=(bench/rag/troceo_vs_js.sh)
touch "$TMP/extras.jsonl"
for e in "${EXTRAS[@]}"; do
  antes=$(wc -l <"$TMP/extras.jsonl")
  if ! "$ROOT/$e" "$BUILD" "$TMP/extras.jsonl" && [ "$(wc -l <"$TMP/extras.jsonl")" -eq "$antes" ]; then
    echo "{\"name\": \"$e\", \"error\": \"the script failed before measuring\"}" >>"$TMP/extras.jsonl"
  fi
done

python3 - "$TMP" <<'PY'
import json, os, sys
tmp = sys.argv[1]
out, mal = {}, []
for linea in open(os.path.join(tmp, "figuras.txt")):
    nombre, medida, referencia, cota, cota_abs = linea.split()
    datos = json.load(open(os.path.join(tmp, nombre + ".json")))
    def mediana(b):
        for x in datos["benchmarks"]:
            if x.get("run_name", "").split("/")[0] == b and x.get("aggregate_name") == "median":
                escala = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[x["time_unit"]]
                return x["real_time"] * escala
        raise SystemExit(f"{b}: no median in the run")
    def contador(b, nombre):
        for x in datos["benchmarks"]:
            if x.get("run_name", "").split("/")[0] == b and x.get("aggregate_name") == "median":
                return x.get(nombre)
        return None
    v, r = mediana(medida), mediana(referencia)
    fig = {"value": round(v, 1), "reference": round(r, 1), "ratio": round(v / r, 3),
           "bound": None if cota == "-" else float(cota)}
    vm, rm = contador(medida, "mediana"), contador(referencia, "mediana")
    if vm is not None and rm is not None:
        fig["value_median"], fig["reference_median"] = round(vm * 1e6, 1), round(rm * 1e6, 1)
    cotas = []
    if cota != "-":
        cotas.append(f"bound {cota}")
        if v / r > float(cota):
            mal.append(nombre)
    if cota_abs != "-":
        fig["abs_bound"] = float(cota_abs)
        cotas.append(f"absolute bound {cota_abs} µs")
        if v > float(cota_abs):
            mal.append(nombre)
    out[nombre] = fig
    medianas = ""
    if "value_median" in fig:
        medianas = f"; medians {fig['value_median']:.1f} µs against {fig['reference_median']:.1f} µs"
    print(f"{nombre}: {v:.1f} µs against {r:.1f} µs ({referencia}): ratio {v / r:.2f} ({', '.join(cotas)}){medianas}")
extras = os.path.join(tmp, "extras.jsonl")
for linea in open(extras):
    f = json.loads(linea)
    nombre = f.pop("name")
    out[nombre] = f
    if "error" in f:
        print(f"{nombre}: {f['error']}")
        mal.append(nombre)
    elif f["ratio"] > f["bound"]:
        mal.append(nombre)
print(json.dumps(out))
sys.exit(1 if mal else 0)
PY
