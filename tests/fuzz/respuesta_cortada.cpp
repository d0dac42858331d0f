// A reply of the OpenAI API too large to be read whole, cut at any byte: the start of its
// text is taken from what arrived; and a typed or heard text is cleaned of control
// characters and cut.
#include <string>

#include "comun.h"
#include "util/acotado.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  const auto texto = fuzz::como_texto(data, size);
  constexpr size_t kMax = 64;
  if (auto t = util::prefijo_cadena_json(texto, "content", kMax)) KELO_FUZZ_EXIGIR(t->size() <= kMax);
  const std::string limpio = util::quitar_controles(texto);
  KELO_FUZZ_EXIGIR(limpio.size() <= texto.size());
  for (size_t i = 0; i < limpio.size(); ++i) {
    const auto c = static_cast<unsigned char>(limpio[i]);
    KELO_FUZZ_EXIGIR(c >= 0x20 || c == '\n' || c == '\t');
    KELO_FUZZ_EXIGIR(c != 0x7F);
  }
  const std::string cortado = util::cortar_utf8(texto, kMax);
  KELO_FUZZ_EXIGIR(cortado.size() <= kMax && texto.substr(0, cortado.size()) == cortado);
  return 0;
}
