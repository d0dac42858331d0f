// One measurement of resident memory, taken in a process of its own so that nothing else
// a benchmark did counts. Prints its result as one line "MEMORIA {json}".
//
//   kelo_rag_memoria preparar <base_dir> <openai_base_url> <api_key>
//     Prepares the document index of that BASE_DIR as a start does (builds it, or loads
//     the stored one) and publishes it; then, idle: {"rss_kib", "crudo_bytes", "trozos"},
//     the raw data being the vectors (4 bytes a float) plus the chunk texts.
//   kelo_rag_memoria nota <base_dir> <openai_base_url> <api_key>
//     Prepares and publishes the index as a start does, then adds one note to
//     documentos/notas_kelo.txt and refreshes the index as "anota que ..." does:
//     {"pico_kib", "rss_antes_kib", "crudo_bytes", "trozos"}, the peak being the process's
//     highest resident memory during the note.
//   kelo_rag_memoria exacta <base_dir>
//     One exact-code search in this fresh process (nothing read yet), then the same search
//     again: {"primera_us", "segunda_us", "resultados"}.
//   kelo_rag_memoria trocear <archivo>
//     Reads the file and splits it: {"pico_kib", "entrada_bytes", "trozos"}, the peak
//     counted from before the file was read.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "openai/cliente.h"
#include "rag_utils/almacen.h"
#include "rag_utils/indice.h"
#include "rag_utils/respuestas.h"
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
  openai::fijar_cliente(std::make_shared<openai::ClienteOpenAI>(clave, url));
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

size_t crudo_de(const rag_utils::AlmacenPtr& vs) {
  size_t crudo = 0;
  if (vs) {
    crudo = vs->tamano() * vs->dimension() * sizeof(float);
    for (const auto& t : vs->trozos()) crudo += t.texto.size();
  }
  return crudo;
}

int nota(const std::string& base, const std::string& url, const std::string& clave) {
  util::fijar_base_dir(base);
  openai::fijar_cliente(std::make_shared<openai::ClienteOpenAI>(clave, url));
  rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
  const size_t crudo = crudo_de(rag_utils::vectorstore_global());
  std::ofstream("/proc/self/clear_refs") << "5";
  const long antes = kib("VmRSS");
  {
    std::ofstream f(std::filesystem::path(base) / "documentos" / "notas_kelo.txt", std::ios::app);
    f << "[2026-01-01 10:00:00] nota de la medida " << ::getpid() << "\n";
  }
  rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
  auto vs = rag_utils::vectorstore_global();
  imprimir({{"pico_kib", kib("VmHWM")},
            {"rss_antes_kib", antes},
            {"crudo_bytes", crudo},
            {"trozos", vs ? vs->tamano() : 0}});
  return 0;
}

int exacta(const std::string& base) {
  util::fijar_base_dir(base);
  using Reloj = std::chrono::steady_clock;
  const auto t0 = Reloj::now();
  const size_t n = rag_utils::buscar_coincidencias_exactas("¿qué pasó con el 99999?").size();
  const auto t1 = Reloj::now();
  rag_utils::buscar_coincidencias_exactas("¿qué pasó con el 99999?");
  const auto t2 = Reloj::now();
  auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
  imprimir({{"primera_us", us(t1 - t0)}, {"segunda_us", us(t2 - t1)}, {"resultados", n}});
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
  if (modo == "nota" && argc == 5) return nota(argv[2], argv[3], argv[4]);
  if (modo == "exacta" && argc == 3) return exacta(argv[2]);
  if (modo == "trocear" && argc == 3) return trocear(argv[2]);
  std::fprintf(stderr, "uso: %s preparar <base_dir> <openai_base_url> <api_key> | trocear <archivo>\n", argv[0]);
  return 2;
}
