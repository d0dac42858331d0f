// recordatorios_kelo.json as a hand edit or an older version may leave it: loaded, then
// one scheduler pass, the list, a confirmation and a deletion, as the program would do
// with it. The clock is fixed so that every run sees the same moment.
#include "comun.h"
#include "kelo/core/estado.h"
#include "kelo/reminders/recordatorios.h"

using namespace kelo;
using namespace kelo::reminders;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  static const Momento now = *crear_momento(2024, 3, 5, 10, 30);
  fijar_reloj([] { return now; });
  fuzz::escribir(core::RUTA_RECORDATORIOS(), fuzz::como_texto(data, size));
  std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
  recordatorios = cargar_recordatorios();
  _pasada_recordatorios();
  manejar_admin_recordatorios("muéstrame los recordatorios");
  manejar_confirmacion_recordatorio("ok, listo");
  manejar_admin_recordatorios("borra el último recordatorio");
  manejar_admin_recordatorios("borra el recordatorio de la leche");
  recordatorios.clear();
  return 0;
}
