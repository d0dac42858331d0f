// Serial ports on Windows: the SetupAPI listing, opening a port that is not there, and,
// when the run provides a linked pair of ports (KELO_PRUEBA_PAR_COM="COM40 COM41", two
// ends of a pseudo-terminal pair that Wine serves as COM ports), the line traffic
// between them.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <thread>

#include "serial_utils/puertos.h"
#include "serial_utils/termios_puerto.h"
#include "serial_utils/win/puerto_win.h"

namespace kelo::serial_utils {
namespace {

bool bajo_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(SerieWindows, ListingIsMadeOfComPortsOnly) {
  // Wine has no port devices (its COM ports are links to Unix devices, outside the device
  // manager): the listing is empty there. A real machine lists only COM ports.
  const auto puertos = puertos_del_sistema();
  if (bajo_wine()) {
    EXPECT_TRUE(puertos.empty());
  }
  for (const auto& p : puertos) EXPECT_EQ(p.device.rfind("COM", 0), 0u) << p.device;
}

TEST(SerieWindows, MissingPortIsAClearError) {
  for (const std::string nombre : {"COM57", "\\\\.\\COM58"}) {
    try {
      abrir_puerto_serie(nombre, BAUD_RATE);
      FAIL() << nombre << " opened";
    } catch (const ErrorSerie& e) {
      std::string texto = e.what();
      EXPECT_NE(texto.find("no existe el puerto"), std::string::npos) << texto;
      EXPECT_NE(texto.find(nombre), std::string::npos) << texto;
    }
  }
  EXPECT_EQ(PuertoWin::ruta_dispositivo("COM12"), L"\\\\.\\COM12");
  EXPECT_EQ(PuertoWin::ruta_dispositivo("\\\\.\\COM3"), L"\\\\.\\COM3");
}

class ParDePuertos : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[64] = {};
    if (!GetEnvironmentVariableA("KELO_PRUEBA_PAR_COM", buf, sizeof buf - 1)) {
      GTEST_SKIP() << "KELO_PRUEBA_PAR_COM not set (scripts/ci/windows.sh sets it)";
    }
    std::stringstream ss(buf);
    ss >> a_ >> b_;
  }
  std::string a_, b_;
};

TEST_F(ParDePuertos, LinesGoBothWaysAndAClosedPortEndsItsReader) {
  SerialPtr pc = abrir_puerto_serie(a_, BAUD_RATE);
  SerialPtr placa = abrir_puerto_serie(b_, BAUD_RATE);
  EXPECT_EQ(pc->nombre(), a_);
  pc->escribir("LISTEN_ON\n");
  EXPECT_EQ(placa->leer_linea_cruda(30.0), "LISTEN_ON\n");
  // The board ends its lines with "\r\n"; a line cut in two by the read comes whole.
  placa->escribir("BTN_");
  std::thread resto([&] { placa->escribir("N\r\nBTN_D\r\n"); });
  EXPECT_EQ(pc->leer_linea_cruda(30.0), "BTN_N\r\n");
  resto.join();
  EXPECT_EQ(pc->leer_linea_cruda(30.0), "BTN_D\r\n");
  // Nothing pending: an empty read at the time-out.
  EXPECT_EQ(pc->leer_linea_cruda(0.2), "");
  // Pending input is dropped by the reset.
  placa->escribir("VIEJO\n");
  EXPECT_EQ(pc->leer_linea_cruda(30.0), "VIEJO\n");
  pc->reset_input_buffer();
  pc->reset_output_buffer();
  // A reader on another thread ends with ErrorSerie when the port is closed.
  std::thread lector([&] { EXPECT_THROW(pc->leer_linea_cruda(120.0), ErrorSerie); });
  pc->cerrar();
  lector.join();
  EXPECT_THROW(pc->escribir("STOP\n"), ErrorSerie);
  placa->cerrar();
}

}  // namespace
}  // namespace kelo::serial_utils
