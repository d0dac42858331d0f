// A streamed chat answer (server-sent events) from the chat service, read as it arrives:
// whatever the bytes, the reader gives text pieces or refuses them with ErrorOpenAI, and
// how the bytes are split into pieces never changes the text it gives.
#include <string>
#include <vector>

#include "comun.h"
#include "kelo/conversation/openai_cliente.h"

using namespace kelo;

namespace {

// The text read from `bytes` fed `paso` bytes at a time; false when refused.
bool leer(const std::string& bytes, size_t paso, std::string& texto, bool& terminado) {
  conversation::LectorFlujoChat l;
  try {
    for (size_t i = 0; i < bytes.size(); i += paso)
      l.agregar(std::string_view(bytes).substr(i, paso), [&](std::string_view t) {
        KELO_FUZZ_EXIGIR(!t.empty());
        texto.append(t);
      });
  } catch (const conversation::ErrorOpenAI&) {
    return false;
  }
  terminado = l.terminado();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  const std::string bytes(fuzz::como_texto(data, size));
  std::string entero, trozos;
  bool fin_entero = false, fin_trozos = false;
  const bool ok = leer(bytes, bytes.size() + 1, entero, fin_entero);
  const bool ok_trozos = leer(bytes, 3, trozos, fin_trozos);
  KELO_FUZZ_EXIGIR(ok == ok_trozos);
  if (ok) {
    KELO_FUZZ_EXIGIR(entero == trozos);
    KELO_FUZZ_EXIGIR(fin_entero == fin_trozos);
  }
  return 0;
}
