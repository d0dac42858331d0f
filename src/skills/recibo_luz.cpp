/*
 * Converts an electricity bill between JSON and ReciboLuz. validar() checks only the type of each
 * known field, not the format of its text, and ignores other keys; a missing or null field becomes
 * an empty optional. a_json() writes those back as null, so its output has a fixed set of keys.
 */
#include "skills/recibo_luz.h"

#include <cstdlib>

#include "util/regex.h"
#include "util/texto.h"

namespace kelo::skills {

namespace {

// Returns false only for a value that is neither text nor null, and then error names the key. An
// empty string is kept as a value, distinct from null.
bool leer_texto(const util::json& datos, const char* clave, std::optional<std::string>& destino, std::string& error) {
  if (!datos.contains(clave)) return true;
  const auto& v = datos.at(clave);
  if (v.is_null()) {
    destino.reset();
    return true;
  }
  if (!v.is_string()) {
    error = std::string(clave) + ": se esperaba texto";
    return false;
  }
  destino = v.get<std::string>();
  return true;
}

bool leer_monto(const util::json& datos, std::optional<double>& destino, std::string& error) {
  if (!datos.contains("monto_a_pagar")) return true;
  const auto& v = datos.at("monto_a_pagar");
  if (v.is_null()) return true;
  if (v.is_number()) {
    destino = v.get<double>();
    return true;
  }
  if (v.is_string()) {
    std::string s = util::trim(v.get<std::string>());
    static const util::Regex numero(R"([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)");
    // The whole trimmed text must be a plain decimal number: " 120.50 " gives 120.5, while "1,200"
    // is refused. strtod alone would stop at the comma and return 1, and would also take "nan" or
    // "inf".
    if (numero.fullmatch(s)) {
      destino = std::strtod(s.c_str(), nullptr);
      return true;
    }
  }
  error = "monto_a_pagar: se esperaba un número";
  return false;
}

}  // namespace

std::optional<ReciboLuz> ReciboLuz::validar(const util::json& datos, std::string* error) {
  std::string e;
  if (!datos.is_object()) {
    if (error) *error = "se esperaba un objeto";
    return std::nullopt;
  }
  ReciboLuz r;
  // The chain stops at the first bad field, so e describes that one only and the partly filled r
  // is dropped.
  bool ok = leer_texto(datos, "empresa", r.empresa, e) && leer_monto(datos, r.monto_a_pagar, e) &&
            leer_texto(datos, "moneda", r.moneda, e) &&
            leer_texto(datos, "fecha_vencimiento", r.fecha_vencimiento, e) &&
            leer_texto(datos, "periodo_facturado", r.periodo_facturado, e) &&
            leer_texto(datos, "numero_servicio", r.numero_servicio, e) && leer_texto(datos, "titular", r.titular, e) &&
            leer_texto(datos, "direccion", r.direccion, e);
  if (!ok) {
    if (error) *error = e;
    return std::nullopt;
  }
  return r;
}

util::json ReciboLuz::a_json() const {
  // Both branches build a util::json because the two sides of ?: need a common type.
  auto txt = [](const std::optional<std::string>& s) { return s ? util::json(*s) : util::json(nullptr); };
  util::json j = util::json::object();
  j["empresa"] = txt(empresa);
  j["monto_a_pagar"] = monto_a_pagar ? util::json(*monto_a_pagar) : util::json(nullptr);
  j["moneda"] = txt(moneda);
  j["fecha_vencimiento"] = txt(fecha_vencimiento);
  j["periodo_facturado"] = txt(periodo_facturado);
  j["numero_servicio"] = txt(numero_servicio);
  j["titular"] = txt(titular);
  j["direccion"] = txt(direccion);
  return j;
}

}  // namespace kelo::skills
