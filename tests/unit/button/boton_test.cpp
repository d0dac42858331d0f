// The button wait and the recording monitor, reading a real pseudo-terminal. The beep,
// the players and the recorder are observed through the capabilities they are asked by.
#include "kelo/button/boton.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kelo/button/instalar_placa.h"
#include "kelo/core/estado.h"
#include "kelo/core/registro.h"
#include "serial_utils/termios_puerto.h"
#include "support/consola.h"
#include "support/estado_global.h"
#include "support/placa_simulada.h"

namespace kelo::button {
namespace {

using test::Consola;
using test::EstadoGlobalGuardado;
using test::PlacaSimulada;
using Reloj = std::chrono::steady_clock;

// The empty strings at both ends are blank lines on the console; tests compare the whole output,
// so they count.
const std::vector<std::string> kPrompt = {"", "🔘 Esperando señal desde Arduino/ESP32:", "   BTN_N = consulta normal",
                                          "   BTN_D = consulta con documentos (RAG)", ""};

// Joins a simulated board, an open port on it and a Casa that writes each request into llamadas_,
// so a test can check the order of effects across voice, recorder and players as one list.
class Boton : public ::testing::Test {
 protected:
  // The voice, the recorder and the other players note what a press asks of them.
  struct Casa : core::Voz, core::Grabacion, core::OtrosReproductores {
    Boton& t;
    explicit Casa(Boton& prueba) : t(prueba) {}
    void beep_boton() override { t.anotar("beep"); }
    void pausar_musica_externa() override { t.anotar("pausar"); }
    void reanudar_musica_externa() override { t.anotar("reanudar"); }
    bool audio_reproduciendo() override { return t.hablando.load(); }
    // exchange reads and clears the flag in one step: the first call reports that speech was cut,
    // and a further one returns false.
    bool detener_audio_si_hablando() override {
      t.anotar("detener");
      return t.hablando.exchange(false);
    }
    void marcar_fin_grabacion_por_boton() override { t.anotar("fin_grabacion"); }
  };

  void SetUp() override {
    ser = serial_utils::abrir_puerto_serie(placa.ruta());
    // One object serves the three capabilities, which is what puts their calls into a single
    // ordered list.
    auto casa = std::make_shared<Casa>(*this);
    core::instalar_voz(casa);
    core::instalar_grabacion(casa);
    core::instalar_otros_reproductores(casa);
  }
  // The lock is needed because the monitor tests run the code on another thread while the test
  // reads the list.
  void anotar(const std::string& s) {
    std::lock_guard<std::mutex> lk(m_);
    llamadas_.push_back(s);
  }
  std::vector<std::string> llamadas() {
    std::lock_guard<std::mutex> lk(m_);
    return llamadas_;
  }
  void limpiar() {
    std::lock_guard<std::mutex> lk(m_);
    llamadas_.clear();
    consola.limpiar();
  }

  // Members are destroyed in reverse order, so this one outlives the rest, and the port handle
  // below is released before the board it was opened on.
  EstadoGlobalGuardado estado_;  // the doubles go with the test
  PlacaSimulada placa;
  serial_utils::SerialPtr ser;
  Consola consola;
  // Atomic because the code under test may read or clear it from another thread.
  std::atomic<bool> hablando{false};
  std::mutex m_;
  std::vector<std::string> llamadas_;
};

// ---------------------------------------------------------------------------------
// esperar_boton_arduino

TEST_F(Boton, CadaBotonEligeSuModo) {
  struct Caso {
    std::string linea, modo, aviso;
  };
  for (const Caso& c : {Caso{"BTN_N", "normal", "🔵 Modo: consulta NORMAL (sin documentos)."},
                        Caso{"BTN_D", "docs_only", "📚 Modo: consulta con DOCUMENTOS personales."}}) {
    // Both passes use the same console and call list, and the comparisons below are exact.
    limpiar();
    placa.pulsar(c.linea);
    EXPECT_EQ(esperar_boton_arduino(ser), c.modo);
    auto esperado = kPrompt;
    esperado.push_back("📨 Recibido desde Arduino/ESP32: " + c.linea);
    esperado.push_back(c.aviso);
    EXPECT_EQ(consola.lineas(), esperado);
    EXPECT_EQ(llamadas(), (std::vector<std::string>{"beep", "pausar"}));
    // Nothing is written to the board on a plain press; STOP is sent when a press silences speech.
    EXPECT_TRUE(placa.recibidas().empty());
  }
}

TEST_F(Boton, SinNadaDevuelveAusenteYSoloMuestraElAvisoSiSePide) {
  // The silent call goes first: the console is not cleared in between, so the second check also
  // proves that the first call printed nothing.
  EXPECT_EQ(esperar_boton_arduino(ser, 0.1, false), std::nullopt);
  EXPECT_TRUE(consola.lineas().empty());
  EXPECT_EQ(esperar_boton_arduino(ser, 0.1, true), std::nullopt);
  EXPECT_EQ(consola.lineas(), kPrompt);
  EXPECT_TRUE(llamadas().empty());
}

TEST_F(Boton, LineasDesconocidasSeMuestranYSeIgnoran) {
  // All four lines arrive together and one call reads through them: unknown lines do not end the
  // wait, and the match is case sensitive, so btn_n is passed over.
  placa.enviar("HOLA\r\nBTN_X\r\nbtn_n\r\nBTN_D\r\n");
  EXPECT_EQ(esperar_boton_arduino(ser, 0.5, false), "docs_only");
  EXPECT_EQ(consola.lineas(), (std::vector<std::string>{
                                  "📨 Recibido desde Arduino/ESP32: HOLA",
                                  "📨 Recibido desde Arduino/ESP32: BTN_X",
                                  "📨 Recibido desde Arduino/ESP32: btn_n",
                                  "📨 Recibido desde Arduino/ESP32: BTN_D",
                                  "📚 Modo: consulta con DOCUMENTOS personales.",
                              }));
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"beep", "pausar"}));  // only for the button
}

TEST_F(Boton, UnaLineaEnBlancoTerminaLaEsperaConTiempoComoSiNoHubieraNada) {
  placa.enviar("\r\nBTN_N\r\n");
  // Gives both lines time to arrive, so the first wait ends because of the blank line and not for
  // lack of data. BTN_N stays unread for the second call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(esperar_boton_arduino(ser, 0.5, false), std::nullopt);
  EXPECT_EQ(esperar_boton_arduino(ser, 0.5, false), "normal");
}

TEST_F(Boton, UnaPulsacionMientrasHablaLaCallaYNoEmpiezaTurno) {
  hablando = true;
  placa.pulsar("BTN_N");
  EXPECT_EQ(esperar_boton_arduino(ser, 0.3, false), std::nullopt);
  EXPECT_FALSE(hablando);
  // The beep and the pause come before the check for speech, so the players have to be resumed
  // once the press turns out not to start a turn.
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"beep", "pausar", "detener", "reanudar"}));
  EXPECT_TRUE(placa.esperar_linea("STOP", 3));
  EXPECT_EQ(consola.contar("🛑 KELO se calló. Vuelve a presionar el botón para hacer una nueva pregunta."), 1u);
  EXPECT_EQ(consola.contar("Modo:"), 0u);
  // The next press starts a turn.
  placa.pulsar("BTN_N");
  EXPECT_EQ(esperar_boton_arduino(ser, 0.5, false), "normal");
}

TEST_F(Boton, ConUnAvisoLocalEsperandoLaPulsacionEsSuya) {
  // The waiting notice takes the press in both states. Speech only adds the cut, the resume and
  // the STOP, while in silence the players are left paused.
  for (bool habla : {false, true}) {
    SCOPED_TRACE(habla ? "hablando" : "en silencio");
    limpiar();
    placa.limpiar_recibidas();
    hablando = habla;
    // The first pass leaves the trigger set; without clearing it the second pass would succeed
    // even if the press did nothing.
    core::aviso_local_trigger_event.clear();
    core::aviso_local_waiting_event.set();
    placa.pulsar("BTN_D");
    // BTN_D would normally give "docs_only"; the waiting notice overrides the mode of the button.
    EXPECT_EQ(esperar_boton_arduino(ser, 0.5, false), "aviso_local");
    EXPECT_TRUE(core::aviso_local_trigger_event.is_set());
    if (habla) {
      EXPECT_EQ(llamadas(), (std::vector<std::string>{"beep", "pausar", "detener", "reanudar"}));
      EXPECT_TRUE(placa.esperar_linea("STOP", 3));
    } else {
      EXPECT_EQ(llamadas(), (std::vector<std::string>{"beep", "pausar"}));
    }
    EXPECT_EQ(consola.contar("Modo:"), 0u);
  }
}

TEST_F(Boton, UnFalloDeLecturaSeMuestraYLlegaAlLlamador) {
  placa.desenchufar();
  EXPECT_THROW(esperar_boton_arduino(ser, 0.1, false), serial_utils::ErrorSerie);
  auto l = consola.lineas();
  ASSERT_EQ(l.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // message depends on the system.
  EXPECT_EQ(l[0].rfind("⚠️ Error de serial: ", 0), 0u) << l[0];
}

TEST_F(Boton, SinTiempoLimiteEsperaHastaElBoton) {
  auto espera = std::async(std::launch::async, [&] { return esperar_boton_arduino(ser, std::nullopt, false); });
  // Still waiting after 1.5 seconds with no press, which shows that nullopt does not fall back to
  // a short limit.
  EXPECT_EQ(espera.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  placa.pulsar("BTN_N");
  ASSERT_EQ(espera.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(espera.get(), "normal");
}

// Goes through the registered interface instead of the free function, to check that the time and
// the prompt flag given there are honoured.
TEST_F(Boton, LaPlacaInstaladaEnElNucleoUsaElTiempoDado) {
  instalar_placa();
  ASSERT_NE(core::registro().placa, nullptr);
  auto r = core::placa();
  EXPECT_EQ(r->esperar_boton_arduino(ser, 0.1, false), std::nullopt);
  placa.pulsar("BTN_D");
  EXPECT_EQ(r->esperar_boton_arduino(ser, 0.5, true), "docs_only");
}

// ---------------------------------------------------------------------------------
// monitorear_boton_mientras_graba

TEST_F(Boton, MonitorIgnoraElReboteYCortaConUnaPulsacionPosterior) {
  auto parar = std::make_shared<util::Evento>();
  auto t0 = Reloj::now();
  std::thread monitor([&] { monitorear_boton_mientras_graba(ser, parar, 0.1); });
  // The monitor starts at 0, BTN_N comes at about 200 ms and is dropped as a bounce, and BTN_D at
  // about 500 ms is accepted. Shorter sleeps before BTN_D could put it among the ignored presses.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  placa.pulsar("BTN_N");
  placa.pulsar("RUIDO");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An ignored press has no side effects, not even the beep.
  EXPECT_TRUE(llamadas().empty());
  placa.pulsar("BTN_D");
  monitor.join();
  double s = std::chrono::duration<double>(Reloj::now() - t0).count();
  EXPECT_LT(s, 5.0);
  // The monitor ended by itself after the press: it marks the end of the recording but leaves the
  // stop event unset. Unlike the button wait, it does not pause the players.
  EXPECT_FALSE(parar->is_set());
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"beep", "fin_grabacion"}));
  EXPECT_EQ(consola.lineas(), (std::vector<std::string>{
                                  "🔊 Monitoreando botón mientras KELO escucha (para corte manual)...",
                                  "📨 [monitor] Recibido mientras escucha: BTN_N",
                                  "⏳ Señal de botón ignorada (rebote/inmediata).",
                                  "📨 [monitor] Recibido mientras escucha: RUIDO",
                                  "📨 [monitor] Recibido mientras escucha: BTN_D",
                                  "🛑 Botón presionado durante escucha: deteniendo grabación.",
                              }));
}

TEST_F(Boton, MonitorTerminaConSuSenalOConUnFallo) {
  auto parar = std::make_shared<util::Evento>();
  auto m1 = std::async(std::launch::async, [&] { monitorear_boton_mientras_graba(ser, parar, 0.1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  parar->set();
  // The first monitor must be over before the second starts, since both read the same port.
  ASSERT_EQ(m1.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_TRUE(llamadas().empty());

  // A fresh event is needed: the first one is already set and would end this monitor before the
  // board is unplugged.
  auto parar2 = std::make_shared<util::Evento>();
  auto m2 = std::async(std::launch::async, [&] { monitorear_boton_mientras_graba(ser, parar2, 0.1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  placa.desenchufar();
  ASSERT_EQ(m2.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(consola.contar("⚠️ Error de serial en monitor de botón: "), 1u);
  // A port failure ends the monitor without marking the end of the recording, so losing the board
  // does not cut what is being said.
  EXPECT_TRUE(llamadas().empty());

  // Without a port it returns at once and prints nothing.
  consola.limpiar();
  // parar2 was never set, so the return is due to the null port and not to the stop event.
  monitorear_boton_mientras_graba(nullptr, parar2, 0.1);
  EXPECT_TRUE(consola.lineas().empty());
}

}  // namespace
}  // namespace kelo::button
