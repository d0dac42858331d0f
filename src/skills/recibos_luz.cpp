/*
 * Turns a photo of an electricity bill into a stored record and a chat reply. procesar_recibo_luz
 * asks the model through analizar_imagen_recibo, which hands the answer text to
 * _interpretar_respuesta_recibo, and goes on to storage only when a record came back. An absent
 * record passes up unchanged, so nothing is written for it. formatear_respuesta_recibo stands
 * apart and works from a record alone.
 */
#include "skills/recibos_luz.h"

#include <cstdio>

#include "skills/skill_recibos_luz_store.h"
#include "util/json_archivo.h"
#include "util/texto.h"

namespace kelo::skills {

// The word null asked for at the end is what _interpretar_respuesta_recibo compares with, so the
// two change together.
const char* const PROMPT_RECIBO_LUZ =
    "Analiza la imagen. Si es un recibo de luz (por ejemplo CFE México), extrae los datos y devuélvelos SOLO en "
    "JSON.\n"
    "\n"
    "Campos:\n"
    "- empresa\n"
    "- monto_a_pagar\n"
    "- moneda\n"
    "- fecha_vencimiento (YYYY-MM-DD)\n"
    "- periodo_facturado\n"
    "- numero_servicio\n"
    "- titular\n"
    "- direccion\n"
    "\n"
    "Si NO es un recibo de luz, responde exactamente: null";

std::optional<ReciboLuz> _interpretar_respuesta_recibo(const std::string& salida) {
  std::string t = util::trim(salida);
  if (util::minusculas(t) == "null") return std::nullopt;
  // Taking the first "{" to the last "}" drops a code fence or prose around the object: Claro:
  // {"a":1} listo leaves {"a":1}.
  size_t ini = t.find('{');
  size_t fin = t.rfind('}');
  // "} {" has both braces in the wrong order; without the last test the length below would wrap
  // around.
  if (ini == std::string::npos || fin == std::string::npos || fin < ini) return std::nullopt;
  auto r = util::parsear_json(std::string_view(t).substr(ini, fin - ini + 1));
  if (!r.valor) return std::nullopt;
  return ReciboLuz::validar(*r.valor);
}

std::optional<ReciboLuz> analizar_imagen_recibo(const std::string& image_bytes, const openai::ClienteOpenAI& client) {
  std::string salida = client.response_imagen("gpt-4.1-mini", PROMPT_RECIBO_LUZ, image_bytes, 0.0);
  return _interpretar_respuesta_recibo(salida);
}

std::optional<ReciboLuz> procesar_recibo_luz(const std::string& image_bytes, const openai::ClienteOpenAI& client) {
  auto recibo = analizar_imagen_recibo(image_bytes, client);
  if (!recibo) return std::nullopt;
  return guardar_recibo_luz(*recibo, image_bytes, ".jpg");
}

std::string formatear_respuesta_recibo(const ReciboLuz& data) {
  auto campo = [](const std::optional<std::string>& s) { return s && !s->empty() ? *s : std::string("No detectado"); };
  std::string monto = "No detectado";
  if (data.monto_a_pagar) {
    char buf[64];
    // 1234.5 becomes "1234.50", followed by the currency, or by MXN when that is absent or empty.
    std::snprintf(buf, sizeof(buf), "%.2f", *data.monto_a_pagar);
    monto = std::string(buf) + " " + (data.moneda && !data.moneda->empty() ? *data.moneda : "MXN");
  }
  return "🧾 **Recibo de luz detectado**\n\n"
         "🏢 Empresa: " +
         campo(data.empresa) +
         "\n"
         "📅 Vencimiento: " +
         campo(data.fecha_vencimiento) +
         "\n"
         "💰 Monto: " +
         monto +
         "\n"
         "🔢 Servicio: " +
         campo(data.numero_servicio) +
         "\n"
         "🗓️ Periodo: " +
         campo(data.periodo_facturado);
}

}  // namespace kelo::skills
