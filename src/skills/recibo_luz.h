#pragma once
// The electricity-bill record read from a photo.
#include <optional>
#include <string>

#include "util/json_archivo.h"

namespace kelo::skills {

// Eight optional fields; any other key of the source object is ignored. Validation is
// strict about kinds: a text field takes only a JSON string or null, the amount a JSON
// number, a string that reads as a decimal number, or null.
class ReciboLuz {
 public:
  std::optional<std::string> empresa;
  std::optional<double> monto_a_pagar;
  std::optional<std::string> moneda = std::string("MXN");  // default only when the key is missing
  std::optional<std::string> fecha_vencimiento;
  std::optional<std::string> periodo_facturado;
  std::optional<std::string> numero_servicio;
  std::optional<std::string> titular;
  std::optional<std::string> direccion;

  // Builds a record from a JSON object; on failure absent, with the reason in `error`.
  static std::optional<ReciboLuz> validar(const util::json& datos, std::string* error = nullptr);
  // All eight fields, nulls included, in declaration order.
  util::json a_json() const;
};

}  // namespace kelo::skills
