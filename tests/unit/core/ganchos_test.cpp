/*
 * Drives the microphone hotkey and the status hooks of kelo::core, with small doubles installed in
 * the registry for the recorder, the voice, the other players and the MQTT bridge. A press enters
 * procesar_hotkey_mic and comes out as a trigger with a mode, as the end of a recording or as
 * silenced speech, and the fixture's counters show which. Status calls come out as publications,
 * compared as text and in order. The events and the mode are globals of core, so a test needs them
 * unset when it starts.
 */
#include "kelo/core/ganchos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/estado.h"
#include "kelo/core/registro.h"
#include "support/estado_global.h"
#include "util/json_archivo.h"

namespace core = kelo::core;

namespace {

// The doubles hold a reference to the fixture and write straight into its members, so they must
// not be called once the test object is gone. GoogleTest builds a new fixture for each test, which
// puts the counters back to zero.
class GanchosTest : public kelo::test::PruebaAislada {
 protected:
  // The recorder, the voice and the other players count what the hooks ask of them.
  struct Grabacion : core::Grabacion {
    GanchosTest& t;
    explicit Grabacion(GanchosTest& prueba) : t(prueba) {}
    void beep_boton() override { ++t.beeps_; }
    void marcar_fin_grabacion_por_boton() override { ++t.fines_; }
  };
  struct Voz : core::Voz {
    GanchosTest& t;
    explicit Voz(GanchosTest& prueba) : t(prueba) {}
    bool audio_reproduciendo() override { return t.sonando_; }
    // Clears the flag that audio_reproduciendo reads, so the voice reports silence after a stop.
    // It returns true even when nothing was sounding.
    bool detener_audio_si_hablando() override {
      t.sonando_ = false;
      return true;
    }
  };
  struct Otros : core::OtrosReproductores {
    GanchosTest& t;
    explicit Otros(GanchosTest& prueba) : t(prueba) {}
    void reanudar_musica_externa() override { ++t.reanudaciones_; }
  };

  void SetUp() override {
    core::instalar_grabacion(std::make_shared<Grabacion>(*this));
    core::instalar_voz(std::make_shared<Voz>(*this));
    core::instalar_otros_reproductores(std::make_shared<Otros>(*this));
  }
  // Copies the mode while holding the lock that guards it.
  std::optional<std::string> modo() {
    std::lock_guard<std::mutex> lk(core::mic_mode_override_lock);
    return core::mic_mode_override;
  }
  int beeps_ = 0, fines_ = 0, reanudaciones_ = 0;
  bool sonando_ = false;
};

TEST_F(GanchosTest, IdlePressesTriggerWithTheLastMode) {
  core::procesar_hotkey_mic("docs");
  core::procesar_hotkey_mic("normal");
  EXPECT_TRUE(core::mic_trigger_event.is_set());
  // The second press replaces the mode of the first instead of queuing behind it, and both presses
  // beep.
  EXPECT_EQ(modo(), "normal");
  EXPECT_EQ(beeps_, 2);
}

TEST_F(GanchosTest, APressWhileListeningEndsTheRecording) {
  // Setting the event by hand stands for a recording under way. The press must end it and leave
  // the trigger unset, or it would also ask for a new turn.
  core::mic_listening_event.set();
  core::procesar_hotkey_mic("normal");
  EXPECT_EQ(fines_, 1);
  EXPECT_FALSE(core::mic_trigger_event.is_set());
}

TEST_F(GanchosTest, APressWhileSpeakingSilencesAndStartsNoTurn) {
  sonando_ = true;
  core::procesar_hotkey_mic("normal");
  EXPECT_FALSE(sonando_);
  EXPECT_EQ(reanudaciones_, 1);
  EXPECT_FALSE(core::mic_trigger_event.is_set());
}

TEST_F(GanchosTest, AnAnswerBeingPreparedWithTheBoardIsCancelled) {
  // sonando_ is false here, so the registered event alone makes the interruption return true.
  auto cancel = std::make_shared<kelo::util::Evento>();
  core::fijar_tts_cancel_event(cancel);
  EXPECT_TRUE(core::_interrumpir_habla_por_hotkey());
  EXPECT_TRUE(cancel->is_set());
  core::fijar_tts_cancel_event(nullptr);
  // Nothing playing and nothing being prepared: nothing to silence, so a press asks for a turn.
  EXPECT_FALSE(core::_interrumpir_habla_por_hotkey());
  core::procesar_hotkey_mic("docs");
  EXPECT_TRUE(core::mic_trigger_event.is_set());
  EXPECT_EQ(modo(), "docs");
}

TEST_F(GanchosTest, StatusIsPublishedWithoutAWindow) {
  std::vector<std::pair<std::string, std::string>> pub;
  struct Mqtt : core::Mqtt {
    std::vector<std::pair<std::string, std::string>>& pub;
    explicit Mqtt(std::vector<std::pair<std::string, std::string>>& p) : pub(p) {}
    void mqtt_publicar(const std::string& s, const std::string& p, bool r) override {
      EXPECT_FALSE(r);
      pub.emplace_back(s, p);
    }
  };
  core::instalar_mqtt(std::make_shared<Mqtt>(pub));
  core::actualizar_estado_kelo("sin_mic");
  core::actualizar_ventana_respuesta("Hola, ¿qué tal?");
  core::mostrar_ventana_respuesta();
  core::actualizar_chat_id_telegram("123");
  // Four hooks were called and two of them publish: showing the window and storing the chat id
  // send nothing.
  ASSERT_EQ(pub.size(), 2u);
  EXPECT_EQ(pub[0], (std::pair<std::string, std::string>{"status", R"({"state": "sin_mic", "detail": ""})"}));
  EXPECT_EQ(pub[1], (std::pair<std::string, std::string>{"response", "Hola, ¿qué tal?"}));
}

// A failed turn's "error" stays in sight: the "inactivo" after it is shown 3 s after the
// error, the spoken apology ("hablando") in between; the next turn's status ends the hold at
// once and the held "inactivo" is never shown; a detail meanwhile keeps it.
TEST_F(GanchosTest, ElErrorSeVeTresSegundosSalvoQueEmpieceOtroTurno) {
  // The held "inactivo" arrives while the test thread is blocked in esperar, so it comes from
  // another thread: the mutex guards the list and the condition variable wakes the waiter.
  struct Mqtt : core::Mqtt {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> estados;
    void mqtt_publicar(const std::string& s, const std::string& p, bool) override {
      if (s != "status") return;
      const auto j = kelo::util::json::parse(p);
      const std::string detalle = j["detail"].get<std::string>();
      std::lock_guard<std::mutex> lk(m);
      estados.emplace_back(j["state"].get<std::string>() + (detalle.empty() ? "" : ":" + detalle),
                           std::chrono::steady_clock::now());
      cv.notify_all();
    }
    std::vector<std::string> palabras() {
      std::lock_guard<std::mutex> lk(m);
      std::vector<std::string> v;
      for (const auto& e : estados) v.push_back(e.first);
      return v;
    }
    // Waits for at least n statuses in all; those already published count, because the predicate
    // is checked before sleeping. False means that the 60 s ran out.
    bool esperar(size_t n) {
      std::unique_lock<std::mutex> lk(m);
      return cv.wait_for(lk, std::chrono::seconds(60), [&] { return estados.size() >= n; });
    }
  };
  auto mqtt = std::make_shared<Mqtt>();
  core::instalar_mqtt(mqtt);

  core::actualizar_estado_kelo("error", "clave de OpenAI rechazada (HTTP 401)");
  core::actualizar_estado_kelo("hablando");
  core::actualizar_estado_kelo("inactivo");
  // Three calls but two publications, as the third is on hold. This must be checked within 3 s of
  // the error.
  EXPECT_EQ(mqtt->palabras(), (std::vector<std::string>{"error:clave de OpenAI rechazada (HTTP 401)", "hablando"}));
  // The next turn starts: shown at once, and the held "inactivo" goes.
  core::actualizar_estado_kelo("pensando");
  core::actualizar_estado_kelo("hablando");
  core::actualizar_estado_kelo("inactivo");
  EXPECT_EQ(mqtt->palabras(), (std::vector<std::string>{"error:clave de OpenAI rechazada (HTTP 401)", "hablando",
                                                        "pensando", "hablando", "inactivo"}));

  // Another failure, with a progress detail meanwhile: its "inactivo" comes 3 s after it.
  core::actualizar_estado_kelo("error", "sin conexión con OpenAI");
  core::actualizar_estado_kelo("hablando");
  core::actualizar_estado_kelo("inactivo");
  core::actualizar_detalle_estado("Indexando documentos: 3/9");
  // Nine is the five statuses so far plus the error, "hablando", "hablando" with the detail, and
  // the delayed "inactivo", which picks up the detail set while it was held.
  ASSERT_TRUE(mqtt->esperar(9));
  EXPECT_EQ(mqtt->palabras(),
            (std::vector<std::string>{"error:clave de OpenAI rechazada (HTTP 401)", "hablando", "pensando", "hablando",
                                      "inactivo", "error:sin conexión con OpenAI", "hablando",
                                      "hablando:Indexando documentos: 3/9", "inactivo:Indexando documentos: 3/9"}))
      << mqtt->palabras().size();
  // Taken after the last palabras() call, since that method locks the same non-recursive mutex.
  // Index 5 is the second error and the last entry is its "inactivo".
  std::lock_guard<std::mutex> lk(mqtt->m);
  EXPECT_GE(mqtt->estados.back().second - mqtt->estados[5].second, std::chrono::seconds(3));
}

// A progress detail stays beside the status words published after it (a turn's "pensando"
// and "inactivo" during an index build) until it is cleared; a detail given with a status
// word still goes out as given.
TEST_F(GanchosTest, ElDetalleDeProgresoSigueJuntoALosEstadosHastaBorrarse) {
  std::vector<std::string> pub;
  struct Mqtt : core::Mqtt {
    std::vector<std::string>& pub;
    explicit Mqtt(std::vector<std::string>& p) : pub(p) {}
    void mqtt_publicar(const std::string& s, const std::string& p, bool) override {
      if (s == "status") pub.push_back(p);
    }
  };
  core::instalar_mqtt(std::make_shared<Mqtt>(pub));
  core::actualizar_estado_kelo("inactivo");
  // Setting a detail publishes at once, repeating the last state word beside it.
  core::actualizar_detalle_estado("Indexando documentos: 3/9 trozos");
  core::actualizar_estado_kelo("pensando");
  // This detail goes out with this status alone and does not replace the stored one: the next
  // "inactivo" carries 3/9 again.
  core::actualizar_estado_kelo("hablando", "respuesta larga");
  core::actualizar_estado_kelo("inactivo");
  core::actualizar_detalle_estado("");
  core::actualizar_estado_kelo("pensando");
  EXPECT_EQ(pub, (std::vector<std::string>{
                     R"({"state": "inactivo", "detail": ""})",
                     R"({"state": "inactivo", "detail": "Indexando documentos: 3/9 trozos"})",
                     R"({"state": "pensando", "detail": "Indexando documentos: 3/9 trozos"})",
                     R"({"state": "hablando", "detail": "respuesta larga"})",
                     R"({"state": "inactivo", "detail": "Indexando documentos: 3/9 trozos"})",
                     R"({"state": "inactivo", "detail": ""})",
                     R"({"state": "pensando", "detail": ""})",
                 }));
}

}  // namespace
