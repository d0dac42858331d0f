// What the mini window's buttons do, without the window: sending typed text and the
// keys, the port chooser's choice and "Conectar", the document rebuild and the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/mantenimiento_indice.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/window/kelo_mini_window_acciones.h"
#include "kelo/window/puertos.h"
#include "support/estado_global.h"
#include "util/log.h"

namespace kelo::window {
namespace {

using ::testing::ElementsAre;

// Builds the button actions on the fixture's own queues and callbacks, so a test calls an action
// and then inspects what was queued, which microphone state changed and which texts were shown.
// Texts given to the first callback land in ahora_, those given to the second in luego_, both
// guarded by m_. The actions refer to these members, so they must not outlive the fixture. The
// microphone events and mode are process-wide and are reset before each test.
class Acciones : public test::PruebaAislada {
 protected:
  void SetUp() override {
    core::mic_trigger_event.clear();
    core::mic_listening_event.clear();
    std::lock_guard<std::mutex> lk(core::mic_mode_override_lock);
    core::mic_mode_override.reset();
  }
  // The listers set by the tests capture local variables by reference, so none may stay installed
  // once the test has returned.
  void TearDown() override { fijar_listador_puertos({}); }

  AccionesMiniVentana crear(const std::string& puerto = "") {
    return AccionesMiniVentana(entrada_, puertos_, puerto,
                               {[this](const std::string& t) {
                                  std::lock_guard<std::mutex> lk(m_);
                                  ahora_.push_back(t);
                                },
                                [this](const std::string& t) {
                                  std::lock_guard<std::mutex> lk(m_);
                                  luego_.push_back(t);
                                  // Wakes luego(), which may already be waiting in the test's
                                  // thread.
                                  cv_.notify_all();
                                }});
  }
  // The texts shown from another thread, once there are `n` of them.
  std::vector<std::string> luego(size_t n) {
    // Do not call this with m_ held, as the mutex is not recursive. The wait has no time limit, so
    // n must be a number of texts that will really arrive. The result is a copy made under the
    // lock.
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return luego_.size() >= n; });
    return luego_;
  }

  AccionesMiniVentana::ColaEntrada entrada_;
  AccionesMiniVentana::ColaPuertos puertos_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> ahora_;
  std::vector<std::string> luego_;
};

TEST_F(Acciones, ElTextoSeEnviaTrasInterrumpirYSinTextoLaTeclaEscucha) {
  // Each interruption notes how many requests were already queued: always none.
  std::vector<size_t> interrupciones;
  struct Voz : core::Voz {
    std::function<void()> al_detener;
    bool detener_audio_si_hablando() override {
      al_detener();
      return true;
    }
  };
  auto voz = std::make_shared<Voz>();
  // Recording the queue's size at the moment of the interruption proves the order: a 0 means the
  // audio was stopped before the request was queued. The other way round, it would record 1.
  voz->al_detener = [&] { interrupciones.push_back(entrada_.size()); };
  core::instalar_voz(voz);

  struct Caso {
    bool tecla;
    std::string texto;
    const char* modo;
    bool enviado;  // the result (the window then clears the entry)
    std::optional<std::string> en_cola;
    std::optional<std::string> modo_mic;  // a listening turn asked for, in this mode
  };
  // Both actions trim and send text in the given mode. They differ on blank text: enviar does
  // nothing, while tecla asks for a listening turn in that mode and still returns false, so the
  // entry is not cleared.
  const std::vector<Caso> casos = {
      {false, "  ¿qué hora es?  ", core::MODO_NORMAL, true, "¿qué hora es?", std::nullopt},
      {false, " \t ", core::MODO_DOCS, false, std::nullopt, std::nullopt},
      {true, " pon música ", core::MODO_DOCS, true, "pon música", std::nullopt},
      {true, "", core::MODO_NORMAL, false, std::nullopt, "normal"},
      {true, "   ", core::MODO_DOCS, false, std::nullopt, "docs"},
  };
  auto a = crear();
  for (const auto& c : casos) {
    SCOPED_TRACE((c.tecla ? "tecla '" : "enviar '") + c.texto + "'");
    interrupciones.clear();
    core::mic_trigger_event.clear();
    const bool r = c.tecla ? a.tecla(c.texto, c.modo) : a.enviar(c.texto, c.modo);
    EXPECT_EQ(r, c.enviado);
    // Taking the request out also empties the queue for the next case, which the expected size of
    // 0 depends on.
    auto p = entrada_.get_nowait();
    EXPECT_EQ(p.has_value(), c.en_cola.has_value());
    if (p && c.en_cola) {
      EXPECT_EQ(p->texto, *c.en_cola);
      EXPECT_EQ(p->modo, std::optional<std::string>(c.modo));
      EXPECT_THAT(interrupciones, ElementsAre(0u));
    } else {
      // With nothing to send the voice is not interrupted here, even when the key asks for a
      // listening turn.
      EXPECT_TRUE(interrupciones.empty());
    }
    EXPECT_EQ(core::mic_trigger_event.is_set(), c.modo_mic.has_value());
    if (c.modo_mic) {
      // The mode is shared with other threads and is read under its lock, as it is reset in SetUp.
      std::lock_guard<std::mutex> lk(core::mic_mode_override_lock);
      EXPECT_EQ(core::mic_mode_override, c.modo_mic);
    }
  }
}

TEST_F(Acciones, ElSelectorEligeLaSeleccionElPuertoRecordadoOElPrimero) {
  struct Caso {
    const char* que;
    std::vector<std::string> listado;
    std::string inicial;
    std::string actual;
    bool habia_entradas;
    std::vector<std::string> nombres;
    std::string elegido;
    std::string recordado;
  };
  // The choice goes by priority: the current selection if the chooser had entries and it is still
  // listed, then the remembered port if listed, then the first one. With /dev/A and /dev/C listed
  // and /dev/B both selected and remembered, /dev/A is chosen and becomes the remembered port. An
  // empty list keeps /dev/B remembered, so it can be picked again when it returns.
  const std::vector<Caso> casos = {
      {"the remembered port, trimmed",
       {"/dev/A", "/dev/B"},
       " /dev/B ",
       "",
       false,
       {"/dev/A", "/dev/B"},
       "/dev/B",
       "/dev/B"},
      {"a selection still listed stays",
       {"/dev/A", "/dev/B"},
       "/dev/B",
       "/dev/A",
       true,
       {"/dev/A", "/dev/B"},
       "/dev/A",
       "/dev/A"},
      {"an empty chooser has no selection",
       {"/dev/A", "/dev/B"},
       "/dev/B",
       "/dev/A",
       false,
       {"/dev/A", "/dev/B"},
       "/dev/B",
       "/dev/B"},
      {"neither listed: the first",
       {"/dev/A", "/dev/C"},
       "/dev/B",
       "/dev/B",
       true,
       {"/dev/A", "/dev/C"},
       "/dev/A",
       "/dev/A"},
      {"no ports: one empty choice", {}, "/dev/B", "", true, {""}, "", "/dev/B"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    fijar_listador_puertos([&] {
      std::vector<PuertoListado> v;
      for (const auto& n : c.listado) v.emplace_back(n, "");
      return v;
    });
    // A new object per case, because choosing changes the remembered port and would carry over to
    // the next one.
    auto a = crear(c.inicial);
    const auto e = a.elegir_puertos(c.actual, c.habia_entradas);
    EXPECT_EQ(e.nombres, c.nombres);
    EXPECT_EQ(e.elegido, c.elegido);
    EXPECT_EQ(a.puerto_recordado(), c.recordado);
  }

  // "Conectar" queues the trimmed name and remembers it; an empty name does nothing.
  auto a = crear("/dev/B");
  a.conectar("   ");
  EXPECT_FALSE(puertos_.get_nowait());
  EXPECT_EQ(a.puerto_recordado(), "/dev/B");
  a.conectar(" /dev/ttyACM0 ");
  EXPECT_EQ(puertos_.get_nowait(), std::optional<std::string>("/dev/ttyACM0"));
  EXPECT_EQ(a.puerto_recordado(), "/dev/ttyACM0");
  // An empty choice, such as the one offered when there are no ports, must not erase the
  // remembered port.
  a.puerto_elegido("");
  EXPECT_EQ(a.puerto_recordado(), "/dev/ttyACM0");
}

TEST_F(Acciones, LaReconstruccionAvisaAlEmpezarYDiceDesdeSuHiloComoAcabo) {
  // Stands in for the index maintenance; each case swaps recargar to make the reload succeed or
  // throw.
  struct Mantenimiento : core::MantenimientoIndice {
    std::function<void()> recargar;
    void resetear_indice_documentos() override {}
    void recargar_rag_en_memoria() override { recargar(); }
  };
  auto mant = std::make_shared<Mantenimiento>();
  core::instalar_mantenimiento_indice(mant);
  // The int is not a std::exception and has no message to show, so it must end in the generic
  // text. Either exception has to be caught in the worker thread, where an uncaught one would end
  // the whole process.
  const std::vector<std::pair<std::function<void()>, std::string>> casos = {
      {[] {}, "Documentos reconstruidos."},
      {[] { throw std::runtime_error("índice dañado"); }, "No se pudo actualizar documentos: índice dañado"},
      {[] { throw 7; }, "No se pudo actualizar documentos: error desconocido"},
  };
  auto a = crear();
  for (size_t i = 0; i < casos.size(); ++i) {
    mant->recargar = casos[i].first;
    a.reconstruir_documentos();
    // Waiting for the final text keeps the runs apart: by then this run's reload has returned, so
    // replacing recargar in the next turn does not race with it. The lock is taken afterwards
    // because luego() locks m_ itself.
    EXPECT_EQ(luego(i + 1).back(), casos[i].second);
    std::lock_guard<std::mutex> lk(m_);
    // One starting notice per run, delivered through the immediate callback and not the other
    // thread's.
    EXPECT_EQ(ahora_.size(), i + 1);
    EXPECT_EQ(ahora_.back(), "Reconstruyendo documentos (RAG)... Puede tardar.");
  }

  // Without a log file the journal keeps the lines: said at once.
  util::cerrar_registro();
  a.ver_registro();
  std::lock_guard<std::mutex> lk(m_);
  EXPECT_EQ(ahora_.back(), "El registro de KELO está en el diario del sistema: journalctl --user -u kelo");
}

}  // namespace
}  // namespace kelo::window
