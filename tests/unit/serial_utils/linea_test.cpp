// The line protocol over a real pseudo-terminal: what a read gives for the bytes the
// board sends, writes, clearing the buffers, and the port failing under its users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "serial_utils/puerto.h"
#include "serial_utils/termios_puerto.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"
#include "support/placa_simulada.h"

namespace kelo::serial_utils {
namespace {

using test::Consola;
using test::PlacaSimulada;
using Reloj = std::chrono::steady_clock;

double desde(Reloj::time_point t0) { return std::chrono::duration<double>(Reloj::now() - t0).count(); }

class Linea : public ::testing::Test {
 protected:
  void SetUp() override { ser = abrir_puerto_serie(placa.ruta()); }
  // Reads until a non-empty line or `s` seconds.
  std::string siguiente(double s = 3.0) {
    auto t0 = Reloj::now();
    while (desde(t0) < s) {
      std::string l = leer_linea(*ser, 0.1);
      if (!l.empty()) return l;
    }
    return "";
  }
  PlacaSimulada placa;
  SerialPtr ser;
};

TEST_F(Linea, BytesDeLaPlacaYLoQueSeLee) {
  struct Caso {
    std::string bytes;
    std::string linea;
  };
  const std::vector<Caso> casos = {
      {"BTN_N\r\n", "BTN_N"},
      {"BTN_D\n", "BTN_D"},
      {"  BTN_D \t\r\n", "BTN_D"},
      {"BT\xff"
       "N_N\r\n",
       "BTN_N"},                             // an invalid byte is dropped, the rest stays
      {"\xc3\xa9xito\r\n", "\xc3\xa9xito"},  // valid UTF-8 is kept
      {"\xe2\x82OK\n", "OK"},                // a cut multi-byte sequence is dropped
      {"\x80\x80\xfe\r\n", ""},              // nothing valid at all: an empty line
  };
  for (const auto& c : casos) {
    placa.enviar(c.bytes);
    std::string l;
    auto t0 = Reloj::now();
    // The only line that reads as empty is the last case; wait for its bytes to arrive.
    do {
      l = leer_linea(*ser, 0.2);
    } while (l.empty() && !c.linea.empty() && desde(t0) < 3);
    EXPECT_EQ(l, c.linea) << "bytes: " << c.bytes;
  }
  // The line that read as empty was taken whole: the next line comes clean.
  placa.pulsar("BTN_N");
  EXPECT_EQ(siguiente(), "BTN_N");
}

TEST_F(Linea, VariasLineasDeUnaVezSeLeenPorSeparado) {
  placa.enviar("HOLA\r\nBTN_N\r\nBTN_D\r\n");
  EXPECT_EQ(siguiente(), "HOLA");
  EXPECT_EQ(siguiente(), "BTN_N");
  EXPECT_EQ(siguiente(), "BTN_D");
  EXPECT_EQ(leer_linea(*ser, 0.1), "");
}

TEST_F(Linea, UnaLineaQueLlegaEntreDosLecturasNoSeParte) {
  placa.enviar("BTN_");
  EXPECT_EQ(leer_linea(*ser, 0.2), "");  // the rest is not there yet
  placa.enviar("N\r\n");
  EXPECT_EQ(siguiente(), "BTN_N");
}

TEST_F(Linea, UnaLineaSinFinSeEntregaTrasEsperarla) {
  placa.enviar("BTN_D");
  auto t0 = Reloj::now();
  std::string l = siguiente(5.0);
  EXPECT_EQ(l, "BTN_D");
  EXPECT_GE(desde(t0), PuertoTermios::kEsperaLineaIncompleta - 0.05);
}

TEST_F(Linea, SinDatosDevuelveVacioAlAgotarElTiempo) {
  auto t0 = Reloj::now();
  EXPECT_EQ(leer_linea(*ser, 0.3), "");
  EXPECT_GE(desde(t0), 0.29);
}

TEST_F(Linea, EscribeComandosComoLineas) {
  enviar_comando(ser, "LISTEN_ON");
  enviar_comando(ser, "THINK");
  enviar_comando(ser, "STOP");
  ASSERT_TRUE(placa.esperar_cantidad(3, 5));
  EXPECT_EQ(placa.recibidas(), (std::vector<std::string>{"LISTEN_ON", "THINK", "STOP"}));
}

TEST_F(Linea, LimpiarDescartaLoPendienteTambienUnaLineaAMedias) {
  placa.enviar("BTN_N\r\nBTN_D\r\nBTN_");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(leer_linea(*ser, 0.2), "BTN_N");  // the rest waits in the port
  Consola consola;
  limpiar_buffer_serial(ser);
  EXPECT_EQ(consola.contar("⚠️"), 0u);
  placa.pulsar("BTN_D");
  EXPECT_EQ(siguiente(), "BTN_D");
  EXPECT_EQ(leer_linea(*ser, 0.2), "");
}

// A command written just before the buffers are cleared still reaches the board, even one
// the board has not read yet (its side of the line is read only afterwards here).
TEST(LimpiarBuffer, LoQueSeEnvioAntesLlegaALaPlaca) {
  int maestro = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(maestro, 0);
  ASSERT_EQ(::grantpt(maestro), 0);
  ASSERT_EQ(::unlockpt(maestro), 0);
  const std::string esclavo = ::ptsname(maestro);
  {
    SerialPtr ser = abrir_puerto_serie(esclavo);
    Consola consola;
    enviar_comando(ser, "STOP");
    limpiar_buffer_serial(ser);
    EXPECT_EQ(consola.contar("⚠️"), 0u) << consola.todo();
    std::string leido;
    char buf[64];
    while (leido.find('\n') == std::string::npos) {
      pollfd pf{maestro, POLLIN, 0};
      ASSERT_EQ(::poll(&pf, 1, 30000), 1) << "the board never got the line";
      ssize_t n = ::read(maestro, buf, sizeof buf);
      ASSERT_GT(n, 0);
      leido.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(leido.substr(0, leido.find('\n')), "STOP");
  }
  ::close(maestro);
}

TEST_F(Linea, DesenchufarHaceFallarLecturaEscrituraYLimpieza) {
  placa.desenchufar();
  EXPECT_THROW(leer_linea(*ser, 1.0), ErrorSerie);
  EXPECT_THROW(ser->escribir("STOP\n"), ErrorSerie);
  Consola consola;
  // The helpers print and go on.
  EXPECT_NO_THROW(enviar_comando(ser, "STOP"));
  EXPECT_NO_THROW(limpiar_buffer_serial(ser));
  auto l = consola.lineas();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].rfind("⚠️ No se pudo enviar comando al Arduino/ESP32: ", 0), 0u) << l[0];
  EXPECT_EQ(l[1].rfind("⚠️ No se pudo limpiar el buffer serial: ", 0), 0u) << l[1];
}

TEST_F(Linea, DesenchufarDespiertaAUnaLecturaEnCurso) {
  auto lectura = std::async(std::launch::async, [&] { return leer_linea(*ser, 30.0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  placa.desenchufar();
  ASSERT_EQ(lectura.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THROW(lectura.get(), ErrorSerie);
}

TEST_F(Linea, CerrarDespiertaALosLectoresYLuegoTodoFalla) {
  auto lectura = std::async(std::launch::async, [&] { return leer_linea(*ser, 30.0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ser->cerrar();
  ASSERT_EQ(lectura.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THROW(lectura.get(), ErrorSerie);
  EXPECT_THROW(leer_linea(*ser, 0.1), ErrorSerie);
  EXPECT_THROW(ser->escribir("STOP\n"), ErrorSerie);
  EXPECT_NO_THROW(ser->cerrar());
  // The device is free again.
  auto otro = abrir_puerto_serie(placa.ruta());
  placa.pulsar("BTN_N");
  EXPECT_EQ(leer_linea(*otro, 2.0), "BTN_N");
}

// The main loop sleeps on the port and its own wake-up at once: the wait ends for what a
// read would find, for the wake-up, or at its time-out, and takes nothing from the port.
TEST_F(Linea, EsperarEntradaTerminaConLoQueHayQueLeerOAlDespertarla) {
  struct Caso {
    const char* nombre;
    std::function<void(PlacaSimulada&, PuertoSerie&, int despertar)> suceso;
    bool del_puerto;    // what the wait returns
    std::string linea;  // what a read finds afterwards
  };
  const uint64_t uno = 1;
  const std::vector<Caso> casos = {
      {"a press arrives", [](PlacaSimulada& p, PuertoSerie&, int) { p.pulsar("BTN_N"); }, true, "BTN_N"},
      {"a second line is already buffered",
       [](PlacaSimulada& p, PuertoSerie& s, int) {
         p.enviar("HOLA\r\nBTN_D\r\n");
         if (leer_linea(s, 5.0) != "HOLA") throw std::runtime_error("first line");
       },
       true, "BTN_D"},
      {"an unfinished line comes due", [](PlacaSimulada& p, PuertoSerie&, int) { p.enviar("BTN_D"); }, true, "BTN_D"},
      {"the loop is woken",
       [&uno](PlacaSimulada&, PuertoSerie&, int d) { [[maybe_unused]] auto n = ::write(d, &uno, sizeof uno); }, false,
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ser->reset_input_buffer();
    int despertar = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(despertar, 0);
    auto espera = std::async(std::launch::async, [&] { return ser->esperar_entrada(60.0, despertar); });
    c.suceso(placa, *ser, despertar);
    ASSERT_EQ(espera.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(espera.get(), c.del_puerto);
    EXPECT_EQ(leer_linea(*ser, 1.0), c.linea);
    ::close(despertar);
  }
  // Nothing at all: the wait ends at its time-out.
  EXPECT_FALSE(ser->esperar_entrada(0.05, -1));
  // A closed port is for the read to report.
  ser->cerrar();
  EXPECT_TRUE(ser->esperar_entrada(60.0, -1));
  EXPECT_THROW(leer_linea(*ser, 0.1), ErrorSerie);
}

TEST_F(Linea, DosLectoresALaVezSeRepartenLasLineas) {
  std::atomic<bool> fin{false};
  std::mutex m;
  std::vector<std::string> leidas;
  std::atomic<int> errores{0};
  auto lector = [&] {
    while (!fin) {
      try {
        std::string l = leer_linea(*ser, 0.1);
        if (l.empty()) continue;
        std::lock_guard<std::mutex> lk(m);
        leidas.push_back(l);
      } catch (const ErrorSerie&) {
        ++errores;
      }
    }
  };
  std::thread a(lector), b(lector);
  for (int i = 0; i < 20; ++i) {
    placa.pulsar(i % 2 ? "BTN_N" : "BTN_D");
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  // Each reader often wakes for bytes the other one takes: that is no lost board.
  auto t0 = Reloj::now();
  while (desde(t0) < 30) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (leidas.size() >= 20) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fin = true;
  a.join();
  b.join();
  EXPECT_EQ(errores, 0);
  ASSERT_EQ(leidas.size(), 20u);
  for (const auto& l : leidas) EXPECT_TRUE(l == "BTN_N" || l == "BTN_D") << l;
}

// A pseudo-terminal of its own behind a symbolic link, so that each way of losing the
// board can be made alone: the far side hung up while the node stays, or the node gone
// (or naming another device) while the line stays up.
class Pty {
 public:
  Pty() {
    maestro_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (maestro_ < 0 || ::grantpt(maestro_) != 0 || ::unlockpt(maestro_) != 0) throw std::runtime_error("pty");
    char nombre[128];
    if (::ptsname_r(maestro_, nombre, sizeof nombre) != 0) throw std::runtime_error("ptsname");
    esclavo_ = nombre;
  }
  ~Pty() { colgar(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& esclavo() const { return esclavo_; }
  void colgar() {
    if (maestro_ >= 0) ::close(maestro_);
    maestro_ = -1;
  }
  void enviar(const std::string& s) {
    ASSERT_EQ(::write(maestro_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

 private:
  int maestro_ = -1;
  std::string esclavo_;
};

TEST(PuertoPerdido, LoDecideElPuertoNoUnaLecturaVacia) {
  namespace fs = std::filesystem;
  struct Caso {
    const char* nombre;
    std::function<void(Pty& pty, const fs::path& nodo, Pty& otra)> perder;
  };
  const std::vector<Caso> casos = {
      {"the far side hangs up (the master is closed)", [](Pty& pty, const fs::path&, Pty&) { pty.colgar(); }},
      {"the node is removed, the line stays up", [](Pty&, const fs::path& nodo, Pty&) { fs::remove(nodo); }},
      {"the node names another device",
       [](Pty&, const fs::path& nodo, Pty& otra) {
         fs::remove(nodo);
         fs::create_symlink(otra.esclavo(), nodo);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    test::CarpetaTemporal dir("kelo-puerto-perdido");
    Pty pty, otra;
    const fs::path nodo = dir.ruta() / "ttyPLACA";
    fs::create_symlink(pty.esclavo(), nodo);
    SerialPtr ser = abrir_puerto_serie(nodo.string());
    pty.enviar("BTN_N\r\n");
    EXPECT_EQ(leer_linea(*ser, 10.0), "BTN_N");
    // A long read under way notices the loss by itself, and so does a long wait for input
    // (which leaves the telling to the read).
    auto lectura = std::async(std::launch::async, [&] { return leer_linea(*ser, 60.0); });
    auto espera = std::async(std::launch::async, [&] { return ser->esperar_entrada(60.0, -1); });
    c.perder(pty, nodo, otra);
    ASSERT_EQ(lectura.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(espera.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(espera.get());
    try {
      lectura.get();
      ADD_FAILURE() << "the read did not fail";
    } catch (const ErrorSerie& e) {
      EXPECT_NE(std::string(e.what()).find("Se perdió la conexión con " + nodo.string()), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(leer_linea(*ser, 0.1), ErrorSerie);
  }
}

}  // namespace
}  // namespace kelo::serial_utils
