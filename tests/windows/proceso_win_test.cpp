// Child processes on Windows, for real: a helper program reports the argv it read back
// from its command line, whether it got a console, how it was asked to show its window,
// a variable of its environment and how much input it received.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <sstream>

#include "util/parada.h"
#include "util/proceso.h"
#include "util/sistema.h"
#include "util/win/parada_win.h"
#include "windows/ayudantes.h"

namespace kelo::util {
namespace {

std::vector<std::string> lineas_con(const std::string& salida, const std::string& prefijo) {
  std::vector<std::string> out;
  std::stringstream ss(salida);
  std::string l;
  while (std::getline(ss, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind(prefijo, 0) == 0) out.push_back(l.substr(prefijo.size()));
  }
  return out;
}

TEST(ProcesoWindows, TheChildReadsBackEveryArgument) {
  const std::vector<std::vector<std::string>> casos = {
      {"-n", "1", "192.168.1.1"},
      {"C:\\Program Files\\Kelo\\", "", "a\"b", "\"\"", "a\\\\\"b"},
      {"José Ñúñez", "€ ü", "tab\tdentro", "& calc.exe | %PATH% ^"},
  };
  for (const auto& args : casos) {
    std::vector<std::string> argv{test::ruta_ayudante("eco_argumentos.exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = ejecutar_proceso(argv);
    ASSERT_TRUE(r.inicio) << r.error;
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(lineas_con(r.salida, "arg:"), args) << r.salida;
  }
}

TEST(ProcesoWindows, HiddenChildWithInputEnvironmentAndExitStatus) {
  OpcionesProceso op;
  op.entrada = std::string(300000, 'x');  // more than a pipe holds: fed while the output is read
  op.entorno_extra = {"KELO_ECO_SALIDA=7", "KELO_ECO_VARIABLE=Ñandú 1"};
  auto r = ejecutar_proceso({test::ruta_ayudante("eco_argumentos.exe")}, op);
  ASSERT_TRUE(r.inicio) << r.error;
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 7);
  EXPECT_FALSE(r.exito());
  EXPECT_EQ(lineas_con(r.salida, "entrada:"), std::vector<std::string>{"300000"});
  EXPECT_EQ(lineas_con(r.salida, "variable:"), std::vector<std::string>{"Ñandú 1"});
  EXPECT_EQ(lineas_con(r.salida, "consola:"), std::vector<std::string>{"no"});
  EXPECT_EQ(lineas_con(r.salida, "mostrar:"), std::vector<std::string>{std::to_string(SW_HIDE)});
  EXPECT_EQ(r.errores.find("a stderr"), 0u) << r.errores;

  // Without capture the output goes nowhere; the status still arrives.
  OpcionesProceso sin_captura;
  sin_captura.capturar = false;
  sin_captura.entorno_extra = {"KELO_ECO_SALIDA=3"};
  auto r2 = ejecutar_proceso({test::ruta_ayudante("eco_argumentos.exe")}, sin_captura);
  EXPECT_EQ(r2.codigo, 3);
  EXPECT_EQ(r2.salida, "");
}

TEST(ProcesoWindows, TimeOutEndsTheChild) {
  OpcionesProceso op;
  op.timeout_s = 0.5;
  op.entorno_extra = {"KELO_ECO_DORMIR=1"};
  auto t0 = std::chrono::steady_clock::now();
  auto r = ejecutar_proceso({test::ruta_ayudante("eco_argumentos.exe")}, op);
  EXPECT_TRUE(r.inicio);
  EXPECT_TRUE(r.agotado);
  EXPECT_EQ(r.codigo, -1);
  EXPECT_FALSE(r.exito());
  // Ended at the time-out, not after the child's two minutes.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 60.0);
}

TEST(ProcesoWindows, MissingProgramIsReportedNotThrown) {
  for (const char* prog : {"C:\\no\\existe\\programa.exe", "kelo-programa-que-no-existe"}) {
    auto r = ejecutar_proceso({prog, "x"});
    EXPECT_FALSE(r.inicio) << prog;
    EXPECT_NE(r.error.find("[WinError "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(prog), std::string::npos) << r.error;
  }
  EXPECT_FALSE(ejecutar_proceso({}).inicio);
  std::string error;
  EXPECT_EQ(lanzar_desacoplado({"kelo-programa-que-no-existe"}, &error), -1);
  EXPECT_FALSE(error.empty());
}

TEST(ProcesoWindows, DetachedChildRunsOnItsOwn) {
  std::string error;
  int pid = lanzar_desacoplado({test::ruta_ayudante("eco_argumentos.exe"), "solo"}, &error);
  ASSERT_GT(pid, 0) << error;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h) {  // it may already be gone
    EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
}

TEST(EntornoWindows, OwnViewAndTheSystemsBlock) {
  const char* nombre = "KELO_PRUEBA_ENTORNO_WIN";
  EXPECT_FALSE(variable_entorno(nombre));
  EXPECT_TRUE(fijar_variable_entorno_si_falta(nombre, "valor ñ"));
  EXPECT_EQ(variable_entorno(nombre), std::optional<std::string>("valor ñ"));
  EXPECT_FALSE(fijar_variable_entorno_si_falta(nombre, "otro"));
  // Children see what the system block holds.
  SetEnvironmentVariableW(L"KELO_ECO_VARIABLE", L"desde el bloque \u20ac");
  auto r = ejecutar_proceso({test::ruta_ayudante("eco_argumentos.exe")});
  EXPECT_EQ(lineas_con(r.salida, "variable:"), std::vector<std::string>{"desde el bloque €"});
  fijar_variable_entorno(nombre, std::nullopt);
  EXPECT_FALSE(variable_entorno(nombre));
  EXPECT_FALSE(texto_de_error(2).empty());
}

// The stop request cannot be lowered again: this is the program's last test.
TEST(ParadaWindows, RaisedStopSetsTheEventAndEndsAWaitingSleep) {
  auto evento = static_cast<HANDLE>(evento_parada_windows());
  ASSERT_NE(evento, nullptr);
  EXPECT_EQ(fd_parada(), -1);
  EXPECT_EQ(WaitForSingleObject(evento, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(dormir_o_parar(0.01));
  auto durmiente = std::async(std::launch::async, [] { return dormir_o_parar(600.0); });
  levantar_parada();
  EXPECT_TRUE(durmiente.get());
  EXPECT_TRUE(parada_pedida());
  EXPECT_EQ(WaitForSingleObject(evento, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(dormir_o_parar(600.0));
}

}  // namespace
}  // namespace kelo::util
