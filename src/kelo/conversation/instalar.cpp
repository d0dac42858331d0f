/*
 * Plugs the file-backed memory functions into the core's long-term memory interface, so that the
 * core can load and update the memory through that interface alone.
 */
#include "kelo/conversation/instalar.h"

#include <memory>
#include <string>
#include <utility>

#include "kelo/conversation/memoria.h"
#include "kelo/core/capacidades/memoria.h"

namespace kelo::conversation {

namespace {

class MemoriaDeArchivo : public core::MemoriaLarga {
 public:
  util::json cargar() override { return cargar_memoria(); }
  util::json actualizar(const std::string& pregunta, const std::string& respuesta, util::json actual,
                        const ClienteOpenAI& cliente) override {
    // The memory is moved in and a new one comes back, so the caller must keep the result.
    return extraer_y_actualizar_memoria(pregunta, respuesta, std::move(actual), cliente);
  }
};

}  // namespace

void instalar() { core::instalar_memoria_larga(std::make_shared<MemoriaDeArchivo>()); }

}  // namespace kelo::conversation
