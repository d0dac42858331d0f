// Times the splitter (900/150) on each input inside this process and writes its chunks
// for comparison with another implementation.
//   kelo_troceo_medida <repetitions> <chunks.json> <input>...
// Prints one line per input: "<input> <median ms>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rag_utils/troceo.h"
#include "util/json_archivo.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: %s <repeticiones> <trozos.json> <entrada>...\n", argv[0]);
    return 2;
  }
  const int repeticiones = std::stoi(argv[1]);
  kelo::util::json trozos = kelo::util::json::object();
  for (int a = 3; a < argc; ++a) {
    std::ifstream f(argv[a], std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::string texto = ss.str();
    auto ultimo = kelo::rag_utils::dividir_texto(texto);  // warm-up
    kelo::rag_utils::dividir_texto(texto);
    std::vector<double> tiempos;
    for (int i = 0; i < repeticiones; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      ultimo = kelo::rag_utils::dividir_texto(texto);
      tiempos.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(tiempos.begin(), tiempos.end());
    std::printf("%s %.3f\n", argv[a], tiempos[tiempos.size() / 2]);
    trozos[argv[a]] = ultimo;
  }
  std::ofstream(argv[2], std::ios::binary) << trozos.dump();
  return 0;
}
