// Linked into every test program (cmake/kelo.cmake): once the last test ran, the program's
// service threads that the tests started are asked to stop and joined, as the program does
// when it ends. No thread then outlives main: exit handlers never run under one, and
// ThreadSanitizer has no finished thread left unjoined to report.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "util/servicios.h"
#include "util/texto.h"

namespace {

class FinDeHilos : public ::testing::Environment {
 public:
  void TearDown() override {
    kelo::util::servicios().pedir_parada();
    const auto faltan =
        kelo::util::servicios().esperar_hilos(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!faltan.empty())
      std::cerr << "test program: service threads still running at its end: " << kelo::util::unir(faltan, ", ") << "\n";
  }
};

[[maybe_unused]] ::testing::Environment* const registro = ::testing::AddGlobalTestEnvironment(new FinDeHilos);

}  // namespace
