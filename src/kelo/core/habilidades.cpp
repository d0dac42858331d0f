#include "kelo/core/habilidades.h"

#include <algorithm>

#include "kelo/core/registro.h"
#include "util/texto.h"

namespace kelo::core {

// The spoken chain and the Telegram chain differ on purpose: Telegram has no show-last,
// web or print-last step and relays a "dile a ..." as an announcement at home; its
// announcement stands after the reminders, its notes before the devices and its file
// sending before the music.
const OrdenCadenas ORDEN_CADENAS = {
    .local = {"mostrar_ultima", "ayuda", "aviso_por_nombre", "fecha", "admin_recordatorios",
              "confirmacion_recordatorio", "nuevo_recordatorio", "dispositivo_wifi", "web", "musica",
              "imprimir_otra_vez", "imprimir_ultima", "nota_simple", "nota_inteligente", "envio_archivo", "respuesta"},
    .telegram = {"ayuda", "fecha", "admin_recordatorios", "confirmacion_recordatorio", "nuevo_recordatorio",
                 "aviso_local", "nota_simple", "nota_inteligente", "dispositivo_wifi", "envio_archivo", "musica",
                 "imprimir_otra_vez", "respuesta"},
    .ayuda = {"respuesta", "nuevo_recordatorio", "admin_recordatorios", "nota_simple", "musica", "dispositivo_wifi",
              "aviso_por_nombre", "imprimir_otra_vez", "envio_archivo", "fecha"},
};

bool Habilidad::sirve(Canal c) const { return std::find(canales.begin(), canales.end(), c) != canales.end(); }

Solicitud solicitud_de(const std::string& texto, std::optional<std::string> chat_id) {
  return {texto, util::minusculas(util::trim(texto)), ContextoPeticion{std::move(chat_id)}};
}

void registrar_habilidad(Habilidad h) {
  auto& hs = registro().habilidades;
  for (auto& existente : hs) {
    if (existente.nombre == h.nombre) {
      existente = std::move(h);
      return;
    }
  }
  hs.push_back(std::move(h));
}

const Habilidad* habilidad_registrada(std::string_view nombre) {
  for (const auto& h : registro().habilidades)
    if (h.nombre == nombre) return &h;
  return nullptr;
}

const std::vector<Habilidad>& habilidades_registradas() { return registro().habilidades; }

namespace {

bool contiene(const std::vector<std::string>& v, const std::string& n) {
  return std::find(v.begin(), v.end(), n) != v.end();
}

// `base` with every registered skill that `incluir` admits and `base` lacks, each right
// before its antes_de, else right before `por_defecto`, else at the end.
template <class Incluir>
std::vector<std::string> colocar(std::vector<std::string> base, const Incluir& incluir,
                                 const std::string& por_defecto) {
  const std::vector<std::string> fijos = base;
  for (const auto& h : registro().habilidades) {
    if (!incluir(h) || contiene(fijos, h.nombre) || contiene(base, h.nombre)) continue;
    auto it = h.antes_de.empty() ? base.end() : std::find(base.begin(), base.end(), h.antes_de);
    if (it == base.end() && !por_defecto.empty()) it = std::find(base.begin(), base.end(), por_defecto);
    base.insert(it, h.nombre);
  }
  return base;
}

}  // namespace

std::vector<std::string> orden_cadena(Canal canal) {
  const auto& tabla = canal == Canal::local ? ORDEN_CADENAS.local : ORDEN_CADENAS.telegram;
  return colocar(
      tabla, [canal](const Habilidad& h) { return h.manejar && h.sirve(canal); }, "respuesta");
}

std::vector<std::string> orden_ayuda() {
  return colocar(
      ORDEN_CADENAS.ayuda, [](const Habilidad& h) { return !h.tema.empty() && !h.ejemplos.empty(); }, "");
}

}  // namespace kelo::core
