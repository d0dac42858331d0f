#pragma once
// The process-wide state of the libraries below the core, saved and put back, and a test
// fixture that gives each test a fresh copy of it (the core's own state is in
// estado_global.h).
//
// BASE_DIR, the console observer and the OpenAI client come back after the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "openai/cliente.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"

namespace kelo::test {

// Saves that state when made and restores it when it goes.
class EstadoBaseGuardado {
 public:
  EstadoBaseGuardado();
  ~EstadoBaseGuardado();
  EstadoBaseGuardado(const EstadoBaseGuardado&) = delete;
  EstadoBaseGuardado& operator=(const EstadoBaseGuardado&) = delete;

 private:
  std::shared_ptr<const openai::ClienteOpenAI> cliente_;
  std::filesystem::path base_;
  std::function<void(const std::string&)> observador_;
};

// A test with no OpenAI client, a private BASE_DIR and the console lines of the test;
// everything is put back afterwards.
class PruebaBase : public ::testing::Test {
 protected:
  explicit PruebaBase(const std::string& prefijo = "kelo-test");
  const std::filesystem::path& base() const { return base_.ruta(); }

  EstadoBaseGuardado estado_;  // first in, last out
  CarpetaTemporal base_;
  Consola consola_;
};

}  // namespace kelo::test
