/*
 * Runs real programs such as sh, cat and printf through ejecutar_proceso and checks what it
 * reports. Each call takes an argument list and, optionally, an OpcionesProceso with the time
 * limit, input, capture switch and extra environment. Failures come back in the result rather than
 * as exceptions: inicio tells whether the program started, agotado whether time ran out, and
 * codigo holds the exit status. The tests need those programs to be found on the PATH.
 */
#include "util/proceso.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/carpeta_temporal.h"

namespace kelo::util {
namespace {
namespace fs = std::filesystem;

// The steady clock does not jump when the system time is changed.
double segundos_desde(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Proceso, CapturesOutputErrorsAndExitStatus) {
  auto r = ejecutar_proceso({"sh", "-c", "echo salida; echo error >&2; printf 'ñ'; exit 3"});
  EXPECT_TRUE(r.inicio);
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 3);
  EXPECT_FALSE(r.exito());
  EXPECT_EQ(r.salida, "salida\nñ");
  EXPECT_EQ(r.errores, "error\n");

  auto ok = ejecutar_proceso({"true"});
  EXPECT_TRUE(ok.exito());
  EXPECT_EQ(ok.salida, "");

  OpcionesProceso sin_captura;
  sin_captura.capturar = false;
  auto r2 = ejecutar_proceso({"sh", "-c", "echo x; exit 4"}, sin_captura);
  EXPECT_EQ(r2.codigo, 4);
  EXPECT_EQ(r2.salida, "");
}

TEST(Proceso, TimeoutKillsTheWholeGroup) {
  // Both modes are tried because only a capturing call has output pipes that a surviving
  // grandchild could hold open.
  for (bool capturar : {true, false}) {
    OpcionesProceso op;
    op.timeout_s = 0.3;
    op.capturar = capturar;
    auto t0 = std::chrono::steady_clock::now();
    // The grandchild keeps the output pipes open; it must die with its parent.
    auto r = ejecutar_proceso({"sh", "-c", "sleep 30 & sleep 30"}, op);
    EXPECT_TRUE(r.inicio);
    EXPECT_TRUE(r.agotado);
    EXPECT_EQ(r.codigo, -1);
    EXPECT_FALSE(r.exito());
    // Ten seconds leaves slack on a busy machine yet stays well under the 30 second sleeps, so
    // waiting for either one would fail.
    EXPECT_LT(segundos_desde(t0), 10.0);
  }
}

TEST(Proceso, MissingProgramIsReportedNotThrown) {
  for (const char* prog : {"/no/existe/programa", "kelo-programa-que-no-existe"}) {
    auto r = ejecutar_proceso({prog, "x"});
    EXPECT_FALSE(r.inicio) << prog;
    EXPECT_FALSE(r.exito());
    EXPECT_NE(r.error, "");
  }
  // An empty argument list is reported as a program that did not start.
  EXPECT_FALSE(ejecutar_proceso({}).inicio);
}

TEST(Proceso, InputGoesToStdin) {
  OpcionesProceso op;
  op.entrada = "hola\nmañana";
  auto r = ejecutar_proceso({"cat"}, op);
  EXPECT_TRUE(r.exito());
  EXPECT_EQ(r.salida, "hola\nmañana");

  // More than a pipe holds in both directions at once: no deadlock.
  OpcionesProceso grande;
  grande.entrada = std::string(3 * 1024 * 1024, 'k');
  grande.timeout_s = 60;
  auto r2 = ejecutar_proceso({"cat"}, grande);
  EXPECT_TRUE(r2.exito());
  EXPECT_EQ(r2.salida.size(), grande.entrada->size());

  // A child that never reads its input does not hang the caller either.
  OpcionesProceso ignora;
  ignora.entrada = std::string(1024 * 1024, 'x');
  ignora.timeout_s = 60;
  auto r3 = ejecutar_proceso({"sh", "-c", "exit 0"}, ignora);
  EXPECT_TRUE(r3.inicio);
  EXPECT_FALSE(r3.agotado);
  EXPECT_EQ(r3.codigo, 0);
}

TEST(Proceso, ArgumentsAreNeverInterpretedByAShell) {
  test::CarpetaTemporal dir("kelo-no-shell");
  fs::path marca = dir / "marca";
  const std::string arg = "a; touch " + marca.string() + " $(touch " + marca.string() + ") `id` *";
  auto r = ejecutar_proceso({"printf", "%s|", arg, "dos palabras"});
  EXPECT_TRUE(r.exito());
  // printf repeats its format for each argument, so every one ends in a bar and the boundaries
  // between arguments can be seen.
  EXPECT_EQ(r.salida, arg + "|dos palabras|");
  EXPECT_FALSE(fs::exists(marca));
}

TEST(Proceso, ExtraEnvironment) {
  OpcionesProceso op;
  // HOME is normally set already, so this also checks that an extra entry wins over the inherited
  // one.
  op.entorno_extra = {"KELO_PRUEBA=valor con espacios", "HOME=/casa"};
  auto r = ejecutar_proceso({"sh", "-c", "printf '%s|%s' \"$KELO_PRUEBA\" \"$HOME\""}, op);
  EXPECT_EQ(r.salida, "valor con espacios|/casa");
}

}  // namespace
}  // namespace kelo::util
