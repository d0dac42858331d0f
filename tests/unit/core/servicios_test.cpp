// The owner of the background threads: the stop reaches every thread and runs each stop
// action once, nothing starts after it, a thread that does not end is named, and in the
// program a first SIGINT or SIGTERM is an orderly stop while a second one ends at once.
#include "kelo/core/servicios.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/consola.h"
#include "util/log.h"
#include "util/parada.h"

namespace kelo::core {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A body that returns only when its stop token is requested.
void hasta_la_parada(std::stop_token parar) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  cv.wait(lk, parar, [] { return false; });
}

std::chrono::steady_clock::time_point en(std::chrono::milliseconds t) { return std::chrono::steady_clock::now() + t; }

TEST(Servicios, LaParadaLlegaATodosLosHilosYCadaAccionCorreUnaVez) {
  test::Consola consola;
  std::vector<std::string> hecho;
  std::mutex hecho_m;
  auto anotar = [&](const std::string& s) {
    std::lock_guard<std::mutex> lk(hecho_m);
    hecho.push_back(s);
  };
  {
    Servicios s;
    ASSERT_TRUE(s.lanzar("uno", hasta_la_parada));
    ASSERT_TRUE(s.lanzar("dos", hasta_la_parada));
    auto breve = s.lanzar("breve", [](std::stop_token) {});
    ASSERT_TRUE(breve);
    breve->esperar();
    auto roto = s.lanzar("roto", [](std::stop_token) { throw std::runtime_error("sin disco"); });
    ASSERT_TRUE(roto);
    roto->esperar();
    s.al_parar([&] { anotar("primera"); });
    s.al_parar([&] { anotar("segunda"); });
    EXPECT_THAT(s.hilos_vivos(), ElementsAre("uno", "dos"));

    EXPECT_TRUE(s.pedir_parada());
    EXPECT_FALSE(s.pedir_parada());
    EXPECT_TRUE(s.esperar_hilos(en(30s)).empty());
    EXPECT_TRUE(s.hilos_vivos().empty());
    EXPECT_THAT(hecho, ElementsAre("primera", "segunda"));

    // Nothing starts once stopping; an action given now runs at once.
    EXPECT_EQ(s.lanzar("tarde", hasta_la_parada), nullptr);
    s.al_parar([&] { anotar("tardía"); });
    EXPECT_THAT(hecho, ElementsAre("primera", "segunda", "tardía"));
  }
  EXPECT_THAT(consola.lineas(), ElementsAre("⚠️ El hilo \"roto\" terminó por un error: sin disco"));
}

TEST(Servicios, UnHiloDetenidoPorSuDuenoNoDetieneLosDemas) {
  Servicios s;
  auto escucha = s.lanzar("escucha", hasta_la_parada);
  auto otro = s.lanzar("otro", hasta_la_parada);
  ASSERT_TRUE(escucha && otro);
  escucha->detener();
  EXPECT_TRUE(escucha->terminado());
  EXPECT_FALSE(otro->terminado());
  // A new one can be started in its place.
  EXPECT_TRUE(s.lanzar("escucha", hasta_la_parada));
  EXPECT_THAT(s.hilos_vivos(), ElementsAre("otro", "escucha"));
}

// A scheduler's thread: asked to start from several threads at once it starts once; after
// its stop it may start again; a stop of a thread not running does nothing.
TEST(HiloUnico, ArrancaUnaVezMientrasCorreYDeNuevoTrasDetenerse) {
  std::mutex m;
  std::condition_variable cv;
  int arranques = 0;
  auto cuerpo = [&](std::stop_token parar) {
    {
      std::lock_guard<std::mutex> lk(m);
      ++arranques;
    }
    cv.notify_all();
    hasta_la_parada(std::move(parar));
  };
  auto esperar_arranques = [&](int n) {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return arranques >= n; });
    return arranques;
  };
  HiloUnico h;
  h.detener();  // never started
  std::vector<std::thread> llamadas;
  for (int i = 0; i < 8; ++i) llamadas.emplace_back([&] { h.iniciar("programador", cuerpo); });
  for (auto& t : llamadas) t.join();
  EXPECT_EQ(esperar_arranques(1), 1);
  EXPECT_THAT(servicios().hilos_vivos(), ::testing::Contains("programador"));
  h.detener();
  {
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(arranques, 1);
  }
  h.iniciar("programador", cuerpo);
  EXPECT_EQ(esperar_arranques(2), 2);
  h.detener();
  h.detener();
}

TEST(Servicios, UnHiloQueNoAtiendeLaParadaSeNombra) {
  Servicios s;
  std::mutex m;
  std::condition_variable cv;
  bool soltar = false;
  ASSERT_TRUE(s.lanzar("terco", [&](std::stop_token) {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return soltar; });
  }));
  ASSERT_TRUE(s.lanzar("dócil", hasta_la_parada));
  s.pedir_parada();
  EXPECT_THAT(s.esperar_hilos(en(100ms)), ElementsAre("terco"));
  {
    std::lock_guard<std::mutex> lk(m);
    soltar = true;
  }
  cv.notify_all();
  EXPECT_TRUE(s.esperar_hilos(en(30s)).empty());
}

// The program's own stop, in a child process each (it cannot be undone).
class ParadaDelPrograma : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ParadaDelPrograma, UnaSenalLlevaALaParadaOrdenada) {
  for (int senal : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(
        {
          bool aviso = false;
          util::fijar_observador_log([&](const std::string& l) { aviso = aviso || l == "🛑 Cerrando KELO..."; });
          iniciar_servicios();
          bool callado = false;
          al_parar([&] { callado = true; });
          auto hilo = lanzar_hilo("trabajo", hasta_la_parada);
          ::raise(senal);
          // The handler only writes to a pipe; a thread of the services does the rest.
          while (!util::dormir_o_parar(10)) {
          }
          int codigo = terminar_servicios(0);
          std::exit(codigo == 0 && aviso && callado && hilo->terminado() && parada_pedida() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << senal;
  }
}

TEST_F(ParadaDelPrograma, UnaSegundaSenalTerminaEnElActo) {
  EXPECT_EXIT(
      {
        iniciar_servicios();
        ::raise(SIGINT);
        ::raise(SIGINT);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace kelo::core
