// The local announcement worker with the voice and board slots filled by doubles at the
// device boundary (speaking, recording, transcription), shortened timings, and the chime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kelo/core/estado.h"
#include "kelo/telegram/aviso_local.h"
#include "serial_utils/puerto.h"
#include "unit/telegram/servicios.h"

namespace kelo::telegram {
namespace {

using namespace std::chrono_literals;

// Fixture for the announcement worker. A case calls manejar_aviso_local_telegram, which returns
// its reply at once while the worker goes on in the background. The worker talks, records and
// transcribes through Casa, and the pulsador thread plays the person who presses the button. Since
// several threads write here, dicho and respuestas are changed under m and the counters are
// atomic.
class AvisoLocal : public test_tg::ConServicios {
 protected:
  std::mutex m;
  std::vector<std::string> dicho;
  std::vector<std::string> respuestas;  // transcriptions, in order
  std::atomic<int> timbres{0}, pausas{0}, reanudaciones{0}, grabaciones{0};
  // When false, pulsador keeps looping but does not set the trigger event, which is how a case
  // plays an empty house.
  std::atomic<bool> pulsar{true};
  std::atomic<bool> parar_pulsador{false};
  std::thread pulsador;
  // How the recorder behaves in a case.
  bool grabar_ok = true;
  std::string error_audio;
  std::atomic<int> limpiezas{0};
  std::string fallo_transcripcion;  // thrown by the transcription when set

  // The house: the voice, the recorder and the other players.
  struct Casa : core::Voz, core::Grabacion, core::OtrosReproductores {
    AvisoLocal& t;
    explicit Casa(AvisoLocal& prueba) : t(prueba) {}
    void hablar_con_boton(const std::string& texto, const serial_utils::SerialPtr&) override {
      std::lock_guard<std::mutex> lk(t.m);
      t.dicho.push_back(texto);
    }
    void tocar_timbre() override { ++t.timbres; }
    void pausar_musica_externa() override { ++t.pausas; }
    void reanudar_musica_externa() override { ++t.reanudaciones; }
    bool grabar_audio() override {
      if (!t.grabar_ok) return false;
      ++t.grabaciones;
      // Checked inside the call because the listening event is cleared again by the time the
      // worker ends.
      EXPECT_TRUE(core::aviso_local_listening_event.is_set());
      return true;
    }
    std::string obtener_ultimo_error_audio() override { return t.error_audio; }
    void limpiar_error_audio() override { ++t.limpiezas; }
    std::string transcribir_audio() override {
      // Thrown before the queue is touched, so a failing transcription uses up no entry of
      // respuestas.
      if (!t.fallo_transcripcion.empty()) throw std::runtime_error(t.fallo_transcripcion);
      std::lock_guard<std::mutex> lk(t.m);
      // Running out of scripted answers yields an empty transcription, not an error.
      if (t.respuestas.empty()) return std::string();
      std::string r = t.respuestas.front();
      t.respuestas.erase(t.respuestas.begin());
      return r;
    }
  };

  void SetUp() override {
    ConServicios::SetUp();
    tiempos_aviso_local() = {2.0, 0.25, 0.5};
    // One object fills the three slots, so speech, recording and pauses land in the same fixture.
    // It holds a reference to the fixture, so a case that starts the worker must wait with
    // esperar_fin before it ends.
    auto casa = std::make_shared<Casa>(*this);
    core::instalar_voz(casa);
    core::instalar_grabacion(casa);
    core::instalar_otros_reproductores(casa);
    // Somebody at home presses the button whenever the worker waits for it.
    pulsador = std::thread([this] {
      while (!parar_pulsador) {
        if (pulsar && core::aviso_local_waiting_event.is_set()) {
          core::aviso_local_trigger_event.set();
          // Leaves the worker time to take the press and clear its waiting event before the loop
          // looks again.
          std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  void TearDown() override {
    // Must come before the join, because the loop ends on this flag alone.
    parar_pulsador = true;
    pulsador.join();
    // The timings outlive the fixture, so the defaults go back for the cases that follow.
    tiempos_aviso_local() = {};
    ConServicios::TearDown();
  }
  // Polls every 10 ms and gives up with false after t, so a stuck worker fails the case and does
  // not hang the run.
  bool esperar_fin(std::chrono::milliseconds t = 10s) {
    auto fin = std::chrono::steady_clock::now() + t;
    while (aviso_local_en_curso()) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Both locks are free again.
  void locks_libres() {
    EXPECT_TRUE(core::aviso_local_lock.try_lock());
    core::aviso_local_lock.unlock();
    EXPECT_TRUE(core::mic_session_lock.try_lock());
    core::mic_session_lock.unlock();
  }
};

TEST_F(AvisoLocal, LlamaDiceElMensajeYMandaLaConfirmacion) {
  // The first transcription answers the call by name; the second answers the message itself and is
  // the one reported to the chat.
  respuestas = {"sí, dime", "Vale, ya bajo"};
  {
    // The scope releases the lock before the request, so the worker's thread can read the memory.
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    core::memoria["personal"]["nombre"] = "Ramiro";
  }
  EXPECT_EQ(manejar_aviso_local_telegram("Dile a Ana que baje a comer.", std::string("42")),
            "Ok. Avisando a Ana. Esperaré hasta 5 minutos.");
  EXPECT_EQ(manejar_aviso_local_telegram("dile a Luis que suba", std::string("42")),
            "Ya hay un aviso en curso. Espera a que termine.");
  ASSERT_TRUE(esperar_fin());
  // "Dile a Ana que baje a comer." is split into the name, called twice, and the message "baje a
  // comer", which loses its final period before the question is added.
  EXPECT_EQ(dicho, (std::vector<std::string>{"Ana, Ana.", "Dijo Ramiro que baje a comer. ¿Me confirmas?"}));
  EXPECT_EQ(timbres, 1);
  EXPECT_EQ(textos_enviados("42"), (std::vector<std::string>{"Confirmado: Ana dijo: \"Vale, ya bajo\""}));
  // Pauses and resumes do not pair up: two pauses are followed by a single resume.
  EXPECT_EQ(pausas, 2);
  EXPECT_EQ(reanudaciones, 1);
  EXPECT_FALSE(core::aviso_local_waiting_event.is_set());
  EXPECT_FALSE(core::aviso_local_listening_event.is_set());
  locks_libres();
}

TEST_F(AvisoLocal, RespuestaQueNoConfirmaYNombreDelDueno) {
  respuestas = {"aquí estoy", "no puedo"};
  {
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    core::memoria["personal"]["nombre"] = "Lucía";
  }
  manejar_aviso_local_telegram("avísale a Ana que ya llegó el gas", std::string("42"));
  ASSERT_TRUE(esperar_fin());
  // The accent of "llegó" is gone from the spoken message, while "Lucía" keeps hers because the
  // name comes from the memory.
  EXPECT_EQ(dicho.back(), "Dijo Lucía que ya llego el gas. ¿Me confirmas?");
  EXPECT_EQ(textos_enviados("42"), (std::vector<std::string>{"Ana respondió: \"no puedo\""}));
}

TEST_F(AvisoLocal, NadiePulsaYSeAgotaElTiempo) {
  pulsar = false;
  tiempos_aviso_local() = {1.0, 0.3, 0.5};
  manejar_aviso_local_telegram("dile a Ana que baje", std::string("42"));
  ASSERT_TRUE(esperar_fin());
  // The sentence is fixed text: it says 5 minutes although this case runs on timings of about a
  // second.
  EXPECT_EQ(textos_enviados("42"), (std::vector<std::string>{"No hubo respuesta de Ana en 5 minutos."}));
  EXPECT_GE(dicho.size(), 2u);  // the call was repeated
  for (const auto& d : dicho) EXPECT_EQ(d, "Ana, Ana.");
  // Recording depends on the button, so without a press the microphone is not opened.
  EXPECT_EQ(grabaciones, 0);
  locks_libres();
}

TEST_F(AvisoLocal, SinMicrofonoTerminaConSuMensaje) {
  grabar_ok = false;
  error_audio = "no_mic";
  manejar_aviso_local_telegram("dile a Ana que baje", std::string("42"));
  ASSERT_TRUE(esperar_fin());
  EXPECT_EQ(textos_enviados("42"),
            (std::vector<std::string>{"No hay micrófono conectado. No pude escuchar la respuesta."}));
  EXPECT_EQ(limpiezas, 1);
  locks_libres();
}

TEST_F(AvisoLocal, FalloDeTranscripcionSeAvisaAlChat) {
  fallo_transcripcion = "servicio caído";
  manejar_aviso_local_telegram("dile a Ana que baje", std::string("42"));
  ASSERT_TRUE(esperar_fin());
  // The exception text goes to the console, while the chat gets a general sentence without it.
  EXPECT_EQ(consola.contar("⚠️ Error transcribiendo la respuesta del aviso: servicio caído"), 1u);
  EXPECT_EQ(textos_enviados("42"),
            (std::vector<std::string>{
                "No pude entender la respuesta de Ana porque falló la transcripción. El aviso terminó."}));
  locks_libres();
}

TEST_F(AvisoLocal, EsperaElMicrofonoDeUnTurnoHablado) {
  respuestas = {"sí", "ok"};
  core::mic_session_lock.lock();  // a spoken turn is running
  manejar_aviso_local_telegram("dile a Ana que baje", std::string("42"));
  // Long enough for the worker to start and speak if it failed to wait for the microphone.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(dicho.empty());
  core::mic_session_lock.unlock();
  ASSERT_TRUE(esperar_fin());
  EXPECT_EQ(textos_enviados("42"), (std::vector<std::string>{"Confirmado: Ana dijo: \"ok\""}));
}

TEST_F(AvisoLocal, PeticionesIncompletas) {
  // nullopt means the text is no announcement request, so the caller can offer it to another
  // handler.
  EXPECT_EQ(manejar_aviso_local_telegram("hola", std::string("42")), std::nullopt);
  EXPECT_FALSE(aviso_local_en_curso());
}

}  // namespace
}  // namespace kelo::telegram
