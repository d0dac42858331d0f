#pragma once
// The process-wide state that in-process tests change, saved and put back, and a test
// fixture that gives each test a fresh copy of it.
//
//   class RouterTest : public kelo::test::PruebaAislada {
//     void SetUp() override { core::registro().mqtt_publicar = ...; }
//   };
//
// Nothing needs undoing by hand in TearDown: the registry, the histories and memory, the
// last answer values, the Telegram settings, the OpenAI client, the board connection, the
// cancel signal of the spoken answer, BASE_DIR and the console observer all come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/carpeta_temporal.h"
#include "support/consola.h"

namespace kelo::test {

// Saves the state when made and restores it when it goes.
class EstadoGlobalGuardado {
 public:
  EstadoGlobalGuardado();
  ~EstadoGlobalGuardado();
  EstadoGlobalGuardado(const EstadoGlobalGuardado&) = delete;
  EstadoGlobalGuardado& operator=(const EstadoGlobalGuardado&) = delete;

 private:
  struct Copia;
  std::unique_ptr<Copia> copia_;
};

// The state of a freshly started program: a registry where every subsystem is absent
// but the long-term memory file and the answer service, which the program always has;
// empty histories, the default memory, no last answer, no Telegram settings, no OpenAI
// client, no board and no answer being spoken. BASE_DIR and the console are left alone.
void reiniciar_estado_global();

// A test with that fresh state, a private BASE_DIR and the console lines of the test;
// everything is put back afterwards.
class PruebaAislada : public ::testing::Test {
 protected:
  explicit PruebaAislada(const std::string& prefijo = "kelo-test");
  const std::filesystem::path& base() const { return base_.ruta(); }

  EstadoGlobalGuardado estado_;  // first in, last out
  CarpetaTemporal base_;
  Consola consola_;
};

}  // namespace kelo::test
