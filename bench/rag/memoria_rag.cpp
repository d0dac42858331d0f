// One measurement of resident memory, taken in a process of its own so that nothing else
// a benchmark did counts. Prints its result as one line "MEMORIA {json}".
//
//   kelo_rag_memoria preparar <base_dir> <openai_base_url> <api_key>
//     Prepares the document index of that BASE_DIR as a start does (builds it, or loads
//     the stored one) and publishes it; then, idle: {"rss_kib", "crudo_bytes", "trozos"},
//     the raw data being the vectors (4 bytes a float) plus the chunk texts.
//   kelo_rag_memoria trocear <archivo>
//     Reads the file and splits it: {"pico_kib", "entrada_bytes", "trozos"}, the peak
//     counted from before the file was read.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kelo/conversation/openai_cliente.h"
#include "rag_utils/almacen.h"
#include "rag_utils/indice.h"
#include "rag_utils/troceo.h"
#include "util/json_archivo.h"
#include "util/rutas.h"

namespace {

using namespace kelo;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long kib(const std::string& campo) {
  std::ifstream f("/proc/self/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind(campo + ":", 0) == 0) return std::stol(linea.substr(campo.size() + 1));
  return -1;
}

void imprimir(const util::json& j) { std::printf("MEMORIA %s\n", j.dump().c_str()); }

int preparar(const std::string& base, const std::string& url, const std::string& clave) {
  util::fijar_base_dir(base);
  conversation::fijar_cliente(std::make_shared<conversation::ClienteOpenAI>(clave, url));
  rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
  auto vs = rag_utils::vectorstore_global();
  size_t crudo = 0;
  if (vs) {
    crudo = vs->tamano() * vs->dimension() * sizeof(float);
    for (const auto& t : vs->trozos()) crudo += t.texto.size();
  }
  imprimir({{"rss_kib", kib("VmRSS")}, {"crudo_bytes", crudo}, {"trozos", vs ? vs->tamano() : 0}});
  return 0;
}

int trocear(const std::string& archivo) {
  // The peak starts again from what the process holds now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long antes = kib("VmRSS");
  std::string texto(std::filesystem::file_size(archivo), '\0');
  std::ifstream(archivo, std::ios::binary).read(texto.data(), static_cast<std::streamsize>(texto.size()));
  const size_t n = rag_utils::dividir_texto(texto).size();
  imprimir({{"pico_kib", kib("VmHWM") - antes}, {"entrada_bytes", texto.size()}, {"trozos", n}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modo = argc > 1 ? argv[1] : "";
  if (modo == "preparar" && argc == 5) return preparar(argv[2], argv[3], argv[4]);
  if (modo == "trocear" && argc == 3) return trocear(argv[2]);
  std::fprintf(stderr, "uso: %s preparar <base_dir> <openai_base_url> <api_key> | trocear <archivo>\n", argv[0]);
  return 2;
}
