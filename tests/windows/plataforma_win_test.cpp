// The Windows platform facilities with real system calls: the shell's actions, the TCP
// client against a local listener, the network commands, the external player's process
// and the master volume.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/abrir.h"
#include "platform/imprimir.h"
#include "platform/medios.h"
#include "platform/red.h"
#include "platform/salidas_windows.h"
#include "platform/volumen.h"
#include "windows/ayudantes.h"

namespace kelo::platform {
namespace {
namespace fs = std::filesystem;

fs::path carpeta_prueba() {
  wchar_t buf[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, buf);
  fs::path p = fs::path(buf) / ("kelo prueba " + std::to_string(GetCurrentProcessId()));
  fs::create_directories(p);
  return p;
}

// A folder has an "open" action everywhere (the desktop's file manager).
TEST(ShellWindows, AFolderOpens) {
  fs::path dir = carpeta_prueba();
  std::string error;
  EXPECT_TRUE(abrir_con_aplicacion_predeterminada(dir, &error)) << error;
}

TEST(ShellWindows, MissingFilesAndTypesWithoutTheActionAreClearErrors) {
  fs::path dir = carpeta_prueba();
  std::string error;
  EXPECT_FALSE(abrir_con_aplicacion_predeterminada(dir / "no existe.pdf", &error));
  EXPECT_NE(error.find("no existe"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(imprimir_archivo(dir / "no existe.docx", &error));
  EXPECT_NE(error.find("no existe"), std::string::npos) << error;
  // A file of a type nothing is registered for has no "print" action.
  fs::path raro = dir / "respuesta.kelo-sin-tipo";
  std::ofstream(raro) << "x";
  error.clear();
  EXPECT_FALSE(imprimir_archivo(raro, &error));
  EXPECT_NE(error.find("ShellExecuteEx(print)"), std::string::npos) << error;
  EXPECT_NE(error.find("[WinError "), std::string::npos) << error;
  fs::remove_all(dir);
}

// A TCP socket bound to 127.0.0.1 on a port the system picks.
SOCKET enlazar_local(int& puerto) {
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
  int len = sizeof dir;
  getsockname(s, reinterpret_cast<sockaddr*>(&dir), &len);
  puerto = ntohs(dir.sin_port);
  return s;
}

// A listener on 127.0.0.1 that answers one line and closes.
class Escucha {
 public:
  Escucha() {
    s_ = enlazar_local(puerto_);
    listen(s_, 1);
    hilo_ = std::thread([this] {
      SOCKET c = accept(s_, nullptr, nullptr);
      std::string linea;
      char ch;
      while (recv(c, &ch, 1, 0) == 1 && ch != '\n') linea.push_back(ch);
      std::string r = "eco:" + linea + "\n";
      send(c, r.data(), static_cast<int>(r.size()), 0);
      closesocket(c);
    });
  }
  ~Escucha() {
    hilo_.join();
    closesocket(s_);
  }
  int puerto() const { return puerto_; }

 private:
  SOCKET s_;
  int puerto_ = 0;
  std::thread hilo_;
};

TEST(RedWindows, TcpClientTalksToALocalListener) {
  Escucha escucha;
  ConexionTcp c;
  std::string error;
  ASSERT_TRUE(c.conectar("127.0.0.1", escucha.puerto(), 30.0, 30.0, &error)) << error;
  ASSERT_TRUE(c.enviar("pausa\n", &error)) << error;
  std::string r = c.recibir(30.0, [](const std::string& s) { return s.find('\n') != std::string::npos; });
  EXPECT_EQ(r, "eco:pausa\n");
  // The listener closes: the next read sees the end.
  EXPECT_EQ(c.recibir(30.0), "");
  EXPECT_TRUE(c.cerrada_por_par());
}

TEST(RedWindows, ConnectionFailuresAreReported) {
  ConexionTcp c;
  std::string error;
  EXPECT_FALSE(c.conectar("no es una ip", 80, 1.0, 1.0, &error));
  EXPECT_NE(error.find("invalid address"), std::string::npos) << error;
  // A port of 127.0.0.1 that nobody listens on (just given back by the system).
  int libre = 0;
  closesocket(enlazar_local(libre));
  error.clear();
  EXPECT_FALSE(c.conectar("127.0.0.1", libre, 30.0, 1.0, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(c.conectada());
  EXPECT_FALSE(c.enviar("x", &error));
}

TEST(RedWindows, InterfaceListingIsReadInWindowsFormat) {
  auto salida = listar_interfaces();
  ASSERT_TRUE(salida.has_value());
  EXPECT_EQ(salida->formato, FormatoRed::windows);
  // The system's own listing (Wine's or Windows') is read: every address line it has
  // gives an address.
  const auto direcciones = leer_ipconfig(salida->texto);
  if (salida->texto.find("IPv4") != std::string::npos) {
    EXPECT_FALSE(direcciones.empty()) << salida->texto;
  }
  for (const auto& d : direcciones) EXPECT_TRUE(es_ipv4(d.ipv4)) << d.ipv4;
  // Only the loopback address: nothing leaves this machine.
  EXPECT_TRUE(ping_una_vez("127.0.0.1"));
}

TEST(ReproductorWindows, StartedPlayerRunsUntilEnded) {
  SetEnvironmentVariableW(L"KELO_ECO_DORMIR", L"1");
  std::string error;
  long id = lanzar_reproductor({test::ruta_ayudante("eco_argumentos.exe"), "--intf", "rc"}, &error);
  SetEnvironmentVariableW(L"KELO_ECO_DORMIR", nullptr);
  ASSERT_GT(id, 0) << error;
  EXPECT_TRUE(proceso_vivo(id));
  terminar_proceso(id, 0.1);
  EXPECT_FALSE(proceso_vivo(id));
  EXPECT_FALSE(proceso_vivo(123456789));
  EXPECT_EQ(lanzar_reproductor({"kelo-reproductor-que-no-existe.exe"}, &error), -1);
  EXPECT_NE(error.find("[WinError "), std::string::npos) << error;
  EXPECT_EQ(opciones_rc_plataforma(), std::vector<std::string>{"--rc-quiet"});
}

TEST(VolumenWindows, LevelRoundTripsOrNoControlIsReported) {
  // Wine may offer no output device: then the absence is reported as such, never as
  // another failure.
  double antes = 0;
  try {
    antes = leer_volumen_maestro();
  } catch (const SinControlVolumen& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    EXPECT_THROW(fijar_volumen_maestro(0.5), SinControlVolumen);
    GTEST_SKIP() << "no output device here: " << e.what();
  }
  EXPECT_GE(antes, 0.0);
  EXPECT_LE(antes, 1.0);
  fijar_volumen_maestro(0.25);
  EXPECT_NEAR(leer_volumen_maestro(), 0.25, 0.01);
  fijar_volumen_maestro(antes);
  EXPECT_NEAR(leer_volumen_maestro(), antes, 0.01);
}

}  // namespace
}  // namespace kelo::platform
