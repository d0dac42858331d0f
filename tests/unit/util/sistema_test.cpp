// The environment and error texts every thread may use: values read and changed under one
// lock while other threads read them, and the C library's texts without its shared buffer.
#include "util/sistema.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kelo::util {
namespace {

TEST(Sistema, VariablesDeEntornoSeLeenFijanYQuitan) {
  const char* n = "KELO_PRUEBA_SISTEMA";
  fijar_variable_entorno(n, std::nullopt);
  EXPECT_EQ(variable_entorno(n), std::nullopt);
  EXPECT_TRUE(fijar_variable_entorno_si_falta(n, "1"));
  EXPECT_FALSE(fijar_variable_entorno_si_falta(n, "2"));  // a value already there stays
  EXPECT_EQ(variable_entorno(n), std::optional<std::string>("1"));
  fijar_variable_entorno(n, "");  // set but empty is not absent
  EXPECT_EQ(variable_entorno(n), std::optional<std::string>(""));
  fijar_variable_entorno(n, std::nullopt);
  EXPECT_EQ(variable_entorno(n), std::nullopt);
}

// What the program sets while it runs stays in its own view: libraries on other threads read
// the C environment without our lock, and child processes inherit it (the API key among it).
// Only a variable set before the threads start reaches the C environment.
TEST(Sistema, LoQueFijaElProgramaNoTocaElEntornoDeC) {
  const char* n = "KELO_PRUEBA_PROPIA";
  ::unsetenv(n);
  fijar_variable_entorno(n, "secreto");
  EXPECT_EQ(variable_entorno(n), std::optional<std::string>("secreto"));
  EXPECT_EQ(std::getenv(n), nullptr);
  EXPECT_FALSE(fijar_variable_entorno_si_falta(n, "otro"));  // the program already sees it
  EXPECT_EQ(std::getenv(n), nullptr);
  fijar_variable_entorno(n, std::nullopt);

  const char* c = "KELO_PRUEBA_DE_C";
  ::setenv(c, "de fuera", 1);
  fijar_variable_entorno(c, std::nullopt);  // removed for the program only
  EXPECT_EQ(variable_entorno(c), std::nullopt);
  EXPECT_STREQ(std::getenv(c), "de fuera");
  ::unsetenv(c);
}

// Readers never see a torn value while another thread keeps changing other variables (the
// environment block moves when it grows).
TEST(Sistema, LecturasYCambiosDesdeVariosHilos) {
  fijar_variable_entorno("KELO_PRUEBA_FIJA", "valor fijo");
  std::atomic<bool> fin{false};
  std::thread escritor([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::string n = "KELO_PRUEBA_" + std::to_string(i % 64);
      fijar_variable_entorno(n.c_str(), std::string(i % 97, 'x'));
    }
    fin = true;
  });
  int malas = 0;
  while (!fin)
    if (variable_entorno("KELO_PRUEBA_FIJA") != std::optional<std::string>("valor fijo")) ++malas;
  escritor.join();
  EXPECT_EQ(malas, 0);
  for (int i = 0; i < 64; ++i) fijar_variable_entorno(("KELO_PRUEBA_" + std::to_string(i)).c_str(), std::nullopt);
}

TEST(Sistema, TextosDeError) {
  EXPECT_EQ(texto_de_error(ENOENT), "No such file or directory");
  EXPECT_EQ(texto_de_error(EACCES), "Permission denied");
  EXPECT_EQ(texto_de_error(123456), "Unknown error 123456");
}

}  // namespace
}  // namespace kelo::util
