// getFile replies of the Bot API: the path of the file to download and its size.
#include "comun.h"
#include "kelo/telegram/envio.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  std::string error;
  auto ruta = telegram::_file_path_de_getfile(fuzz::como_texto(data, size), error);
  KELO_FUZZ_EXIGIR(ruta ? !ruta->empty() : !error.empty());
  std::string error2;
  auto archivo = telegram::_archivo_de_getfile(fuzz::como_texto(data, size), error2);
  KELO_FUZZ_EXIGIR(archivo.has_value() == ruta.has_value());
  KELO_FUZZ_EXIGIR(!archivo || archivo->file_path == *ruta);
  return 0;
}
