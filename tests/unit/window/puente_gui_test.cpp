// The bridge from background threads to the GUI thread: tasks run on the receiver's
// thread in posting order, and nothing runs once the receiver is closed or gone.
#include "kelo/window/puente_gui.h"

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unit/window/entorno_qt.h"

namespace kelo::window {
namespace {

using test::entregar;

class Puente : public test::PruebaVentana {};

TEST_F(Puente, LasTareasCorrenEnElHiloDelReceptorEnOrden) {
  auto receptor = std::make_unique<QObject>();
  auto puente = std::make_shared<PuenteGui>(receptor.get());
  std::vector<std::string> hechas;  // only touched on this (the GUI) thread
  std::atomic<bool> fuera_de_hilo{false};
  const auto gui = std::this_thread::get_id();
  auto escritor = [&](const std::string& quien) {
    for (int i = 0; i < 100; ++i)
      EXPECT_TRUE(puente->publicar([&, quien, i] {
        if (std::this_thread::get_id() != gui) fuera_de_hilo = true;
        hechas.push_back(quien + std::to_string(i));
      }));
  };
  std::thread a(escritor, "a"), b(escritor, "b");
  a.join();
  b.join();
  entregar();
  EXPECT_FALSE(fuera_de_hilo);
  ASSERT_EQ(hechas.size(), 200u);
  // Each thread's tasks keep their order.
  int siguiente_a = 0, siguiente_b = 0;
  for (const auto& h : hechas) {
    if (h[0] == 'a') {
      EXPECT_EQ(h, "a" + std::to_string(siguiente_a++));
    } else {
      EXPECT_EQ(h, "b" + std::to_string(siguiente_b++));
    }
  }
}

TEST_F(Puente, CerradoOSinReceptorNadaCorreYLoPendienteSeDescarta) {
  struct Caso {
    const char* nombre;
    bool borrar_receptor;  // the receiver goes away instead of closing the bridge first
  };
  for (const Caso& c : {Caso{"cerrar", false}, Caso{"receptor destruido", true}}) {
    SCOPED_TRACE(c.nombre);
    auto receptor = std::make_unique<QObject>();
    auto puente = std::make_shared<PuenteGui>(receptor.get());
    int corridas = 0;
    // A waiting task is dropped with what it holds: a promise waited on elsewhere breaks.
    auto promesa = std::make_shared<std::promise<int>>();
    auto futuro = promesa->get_future();
    ASSERT_TRUE(puente->publicar([&corridas, promesa] {
      ++corridas;
      promesa->set_value(1);
    }));
    promesa.reset();
    if (c.borrar_receptor)
      receptor.reset();
    else
      puente->cerrar();
    EXPECT_FALSE(puente->publicar([&corridas] { ++corridas; }));
    entregar();
    EXPECT_EQ(corridas, 0);
    EXPECT_THROW(futuro.get(), std::future_error);
  }
}

TEST_F(Puente, UnaTareaQueDestruyeAlReceptorNoDejaNadaColgando) {
  auto* receptor = new QObject();
  auto puente = std::make_shared<PuenteGui>(receptor);
  int despues = 0;
  ASSERT_TRUE(puente->publicar([receptor] { delete receptor; }));
  ASSERT_TRUE(puente->publicar([&despues] { ++despues; }));
  entregar();
  EXPECT_EQ(despues, 0);
  EXPECT_FALSE(puente->publicar([&despues] { ++despues; }));
}

TEST_F(Puente, UnPuenteQueSeVaAntesQueSuReceptorSeLlevaSuBuzon) {
  QObject receptor;
  {
    auto puente = std::make_shared<PuenteGui>(&receptor);
    EXPECT_EQ(receptor.children().size(), 1);
    // Dropped on another thread, as the workers that hold it do.
    std::thread([p = std::move(puente)]() mutable { p.reset(); }).join();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(receptor.children().isEmpty());
}

}  // namespace
}  // namespace kelo::window
