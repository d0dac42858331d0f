#pragma once
// Long-term memory about the user (filled by the conversation subsystem).
#include <memory>
#include <string>

#include "openai/cliente.h"
#include "util/json_archivo.h"

namespace kelo::core {

// The base class is the absent memory: nothing is stored and nothing is learnt.
class MemoriaLarga {
 public:
  virtual ~MemoriaLarga() = default;
  // The stored memory (start-up).
  virtual util::json cargar() { return util::json::object(); }
  // Asks the model what the exchange teaches, merges it into `actual` and saves it; the
  // memory after the update.
  virtual util::json actualizar(const std::string& pregunta, const std::string& respuesta, util::json actual,
                                const openai::ClienteOpenAI& cliente) {
    return actual;
  }
};

std::shared_ptr<MemoriaLarga> memoria_larga();
void instalar_memoria_larga(std::shared_ptr<MemoriaLarga> m);

}  // namespace kelo::core
