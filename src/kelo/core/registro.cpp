#include "kelo/core/registro.h"

namespace kelo::core {

Registro& registro() {
  static Registro r;
  return r;
}

std::optional<std::string> llamar(const Manejador& m, const std::string& texto, const ContextoPeticion& ctx) {
  if (!m) return std::nullopt;
  return m(texto, ctx);
}

}  // namespace kelo::core
