// Spanish reminder requests: the date and time phrase, the recurrence, and the text left
// as the reminder's message. The first byte picks "now" from a few awkward moments (end
// of a month, a leap day, the last year the calendar holds).
#include "comun.h"
#include "kelo/reminders/fechas.h"
#include "kelo/reminders/recordatorios.h"
#include "util/texto.h"

using namespace kelo;
using namespace kelo::reminders;

namespace {

Momento momento_de(uint8_t b) {
  struct M {
    int y;
    unsigned mo, d;
    int h, mi;
  };
  static const M tabla[] = {{2024, 3, 5, 10, 30},  {2024, 2, 29, 23, 59}, {2023, 12, 31, 23, 30}, {2025, 1, 1, 0, 0},
                            {9999, 12, 31, 22, 0}, {9999, 12, 25, 8, 0},  {1, 1, 1, 0, 0},        {2024, 6, 16, 12, 0}};
  const M& m = tabla[b % (sizeof tabla / sizeof tabla[0])];
  return *crear_momento(m.y, m.mo, m.d, m.h, m.mi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  if (size == 0) return 0;
  const Momento now = momento_de(data[0]);
  fijar_reloj([now] { return now; });
  const std::string texto(fuzz::como_texto(data + 1, size - 1));
  const std::string t_norm = util::_normalizar_texto(texto);

  ResultadoFecha r = _parse_recordatorio_datetime(texto, now);
  KELO_FUZZ_EXIGIR(r.momento.has_value() != r.error.has_value());
  if (r.momento) {
    KELO_FUZZ_EXIGIR(*r.momento > now);
    KELO_FUZZ_EXIGIR(momento_valido(*r.momento));
    KELO_FUZZ_EXIGIR(parsear_iso(formatear_iso(*r.momento)) == r.momento);
  }
  // The readings other skills use: the same guarantees, and a duration is positive.
  ResultadoFecha alarma = leer_momento(texto, now, (data[0] & 0x80) != 0);
  KELO_FUZZ_EXIGIR(alarma.momento.has_value() != alarma.error.has_value());
  if (alarma.momento) KELO_FUZZ_EXIGIR(*alarma.momento > now && momento_valido(*alarma.momento));
  if (auto d = leer_duracion(texto)) KELO_FUZZ_EXIGIR(d->count() > 0);
  if (auto h = _fase_hora(t_norm)) {
    KELO_FUZZ_EXIGIR(h->fin <= t_norm.size());
    _fase_franja(t_norm, *h);
  }
  manejar_confirmacion_recordatorio(texto);
  if (auto rec = _parse_recurrencia(t_norm)) {
    KELO_FUZZ_EXIGIR(rec->repeat == "daily" || rec->repeat == "weekly");
    KELO_FUZZ_EXIGIR(!rec->weekday || (*rec->weekday >= 0 && *rec->weekday <= 6));
  }
  if (auto hm = _extraer_hora_por_palabras(t_norm)) KELO_FUZZ_EXIGIR(hm->first >= 0 && hm->second >= 0);
  _limpiar_texto_recordatorio(texto);
  manejar_comando_fecha(texto);
  // The same text as a stored moment ("when", "next_cycle_at" of the reminder file).
  if (auto m = parsear_iso(texto)) KELO_FUZZ_EXIGIR(momento_valido(*m));
  return 0;
}
