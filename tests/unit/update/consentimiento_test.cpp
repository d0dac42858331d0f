// The console reservation of the consent step, tested on its own header: the check's
// thread holds standard input until it lets it go, and letting go never releases a hold
// it did not take.
#include "kelo/update/consentimiento.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kelo/core/capacidades/ventana.h"
#include "support/estado_global.h"

namespace kelo::update {
namespace {

// Whether another thread could take standard input now.
bool otro_hilo_puede_leer() {
  bool libre = false;
  std::thread t([&] {
    libre = ::ftrylockfile(stdin) == 0;
    if (libre) ::funlockfile(stdin);
  });
  t.join();
  return libre;
}

TEST(ReservaConsola, StdinIsHeldUntilReleasedAndAReleaseWithoutReserveTakesNothing) {
  ASSERT_TRUE(otro_hilo_puede_leer());
  _reservar_consola();
  EXPECT_FALSE(otro_hilo_puede_leer());
  _liberar_consola();
  EXPECT_TRUE(otro_hilo_puede_leer());

  // A lock this thread took by itself (the question's own) is not the reservation's.
  ::flockfile(stdin);
  _liberar_consola();
  EXPECT_FALSE(otro_hilo_puede_leer());
  ::funlockfile(stdin);
  EXPECT_TRUE(otro_hilo_puede_leer());
}

TEST(ReservaConsola, TheConsoleIsAskedOnlyWithoutAWindow) {
  test::EstadoGlobalGuardado estado;
  struct ConVentana : core::Ventana {
    bool hay_ventana() override { return true; }
  };
  ::setenv("KELO_UPDATE_CONSOLE", "1", 1);
  EXPECT_TRUE(_pregunta_por_consola());
  core::instalar_ventana(std::make_shared<ConVentana>());
  EXPECT_FALSE(_pregunta_por_consola());
  ::unsetenv("KELO_UPDATE_CONSOLE");
}

}  // namespace
}  // namespace kelo::update
