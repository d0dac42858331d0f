/*
 * Lists the serial ports, picks the one that looks like the board and opens it. Listing and
 * detection both start from puertos_presentes, which calls the replaceable source g_fuente or,
 * when that is empty, joins the system's ports with those from the settings. Detection returns a
 * device name, which conectar_arduino takes to open the port, retrying until it succeeds or the
 * program stops. g_fuente is the state shared here and is guarded by g_fuente_m.
 */
#include "serial_utils/puertos.h"

#include <mutex>

#include "serial_utils/termios_puerto.h"
#include "util/ajustes.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/sync.h"
#include "util/texto.h"

namespace kelo::serial_utils {

// Entries must be lower case, since they are sought in lower-cased text. The Linux listing uses
// the same words to decide whether a chip name has to be added.
const std::vector<std::string> PALABRAS_PLACA = {"arduino", "ch340", "usb-serial", "cp210", "esp32"};

namespace {

std::mutex g_fuente_m;
FuentePuertos g_fuente;

std::vector<DescriptorPuerto> fuente_por_defecto() {
  std::vector<DescriptorPuerto> out = puertos_del_sistema();
  // Extra ports come last, so a system port wins when detection takes the first match.
  for (auto& e : puertos_extra(util::serial_extra_ports())) out.push_back(std::move(e));
  return out;
}

std::string baja(const std::optional<std::string>& s) { return util::minusculas(s.value_or("")); }

}  // namespace

std::vector<DescriptorPuerto> puertos_extra(const std::string& ajuste) {
  std::vector<DescriptorPuerto> out;
  for (const std::string& entrada : util::dividir(ajuste, ";")) {
    std::vector<std::string> campos = util::dividir(entrada, "|");
    // A field past the end and a blank one both count as missing: "/dev/ttyS5|Arduino" has a
    // description but no manufacturer.
    auto campo = [&](size_t i) -> std::optional<std::string> {
      if (i >= campos.size()) return std::nullopt;
      std::string v = util::trim(campos[i]);
      if (v.empty()) return std::nullopt;
      return v;
    };
    auto device = campo(0);
    // Without a device name there is nothing to open, so the entry is skipped.
    if (!device) continue;
    DescriptorPuerto d;
    d.device = *device;
    d.description = campo(1);
    d.manufacturer = campo(2);
    out.push_back(std::move(d));
  }
  return out;
}

void fijar_fuente_puertos(FuentePuertos fuente) {
  std::lock_guard<std::mutex> lk(g_fuente_m);
  g_fuente = std::move(fuente);
}

std::vector<DescriptorPuerto> puertos_presentes() {
  FuentePuertos f;
  {
    // The source is copied under the lock and called after its release, so a slow listing blocks
    // nobody and the source may itself call fijar_fuente_puertos.
    std::lock_guard<std::mutex> lk(g_fuente_m);
    f = g_fuente;
  }
  return f ? f() : fuente_por_defecto();
}

std::string _descripcion_puerto(const DescriptorPuerto& p) {
  std::string desc = util::trim(p.description.value_or(""));
  std::string fab = util::trim(p.manufacturer.value_or(""));
  std::string hwid = util::trim(p.hwid.value_or(""));
  // The manufacturer is added unless the description already contains it: "USB Serial" and
  // "wch.cn" give "USB Serial (wch.cn)", but "Arduino Uno" and "Arduino" stay "Arduino Uno".
  if (!desc.empty() && !fab.empty() && !util::contiene(desc, fab)) return desc + " (" + fab + ")";
  for (const std::string* s : {&desc, &fab, &hwid})
    if (!s->empty()) return *s;
  return "Sin descripcion";
}

std::vector<std::pair<std::string, std::string>> listar_puertos_disponibles() {
  std::vector<std::pair<std::string, std::string>> pares;
  for (const auto& p : puertos_presentes()) pares.emplace_back(p.device, _descripcion_puerto(p));
  if (pares.empty()) {
    util::log("⚠️ No se detectaron puertos serie.");
  } else {
    util::log("📋 Puertos disponibles:");
    for (const auto& [device, desc] : pares) util::log("  - " + device + " - " + desc);
  }
  return pares;
}

std::optional<std::string> detectar_puerto_arduino_esp32(const std::optional<std::string>& puerto_preferido) {
  // One listing serves the whole choice, so each step judges the same set of ports.
  const std::vector<DescriptorPuerto> puertos = puertos_presentes();
  if (puerto_preferido) {
    for (const auto& p : puertos) {
      // The name must match exactly; a preferred port that is absent is logged and the search goes
      // on as if none were given.
      if (p.device == *puerto_preferido) {
        util::log("👉 Usando puerto_forzado desde config: " + *puerto_preferido);
        return p.device;
      }
    }
    util::log("⚠️ Puerto_forzado no disponible: " + *puerto_preferido);
  }
  if (puertos.empty()) {
    util::log("⚠️ No se detectó ningún puerto serie en el sistema.");
    return std::nullopt;
  }
  // Ports form the outer loop, so the order of the ports decides between two matches, not the
  // order of the keywords.
  for (const auto& p : puertos) {
    const std::string texto = baja(p.description) + " " + baja(p.manufacturer);
    for (const auto& palabra : PALABRAS_PLACA) {
      if (util::contiene(texto, palabra)) {
        util::log("✔ Puerto detectado como Arduino/ESP32: " + p.device + " - " + _descripcion_puerto(p));
        return p.device;
      }
    }
  }
  const auto& primero = puertos.front();
  util::log("⚠️ No se identificó Arduino/ESP32 por descripción.");
  util::log("   Usando el primer puerto disponible: " + primero.device + " - " + _descripcion_puerto(primero));
  return primero.device;
}

SerialPtr conectar_arduino(const std::string& puerto, int baudrate) {
  while (!util::parada_pedida()) {
    util::log("🔌 Intentando conectar con Arduino/ESP32 en " + puerto + "...");
    try {
      SerialPtr ser = abrir_puerto_serie(puerto, baudrate);
      // Many boards restart when the port opens; give the sketch time to come up.
      if (util::dormir_o_parar(2.0)) break;
      util::log("✔️ Conectado a Arduino/ESP32.");
      return ser;
    } catch (const ErrorSerie& e) {
      util::log("⚠️ No se pudo abrir el puerto " + puerto + ": " + e.what());
      util::log("   Reintentando en 5 segundos...");
      // A stop request ends the wait early with true, and the function then returns null.
      if (util::dormir_o_parar(5.0)) break;
    }
  }
  return nullptr;  // the program is stopping
}

}  // namespace kelo::serial_utils
