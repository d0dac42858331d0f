// temporizadores_kelo.json as a hand edit or an older version may leave it: loaded, then
// one scheduler pass, a question, a listing, a stop and a cancel, as the program would do
// with it. The clock is fixed so that every run sees the same moment.
#include "comun.h"
#include "kelo/temporizadores/temporizadores.h"

using namespace kelo;
using namespace kelo::temporizadores;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  static const Momento now = *reminders::crear_momento(2024, 3, 5, 10, 30);
  reminders::fijar_reloj([] { return now; });
  fuzz::escribir(RUTA_TEMPORIZADORES(), fuzz::como_texto(data, size));
  fijar_temporizadores(cargar_temporizadores(), now);
  _pasada_temporizadores();
  manejar_temporizadores("¿cuánto le queda al temporizador de la pasta?");
  manejar_temporizadores("¿qué alarmas tengo?");
  manejar_parada_temporizador("vale");
  manejar_temporizadores("quita la alarma de las 7");
  manejar_temporizadores("cancela todos los temporizadores");
  fijar_temporizadores({}, now);
  return 0;
}
