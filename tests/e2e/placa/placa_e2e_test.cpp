// The real binary with a simulated button board on a pseudo-terminal, the OpenAI fake and
// virtual sound devices: a microphone fed in real time through a FIFO and an output that
// plays in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/archivos.h"
#include "support/placa_simulada.h"
#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::json;

// The microphone's input as a FIFO the capture device reads: a tone paced at about real
// time (someone talking), or silence as fast as it is read (nobody talking: a recording
// ends by silence at once).
class MicrofonoFifo {
 public:
  enum class Modo { silencio, voz };

  explicit MicrofonoFifo(const fs::path& ruta) : ruta_(ruta) {
    std::error_code ec;
    fs::remove(ruta_, ec);
    if (::mkfifo(ruta_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Held open for reading and writing: the device's open never blocks and never sees
    // the end of the file.
    fd_ = ::open(ruta_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open fifo");
    hilo_ = std::thread([this] { alimentar(); });
  }
  ~MicrofonoFifo() {
    fin_ = true;
    hilo_.join();
    ::close(fd_);
  }
  void modo(Modo m) { modo_ = m; }

 private:
  void alimentar() {
    // 16 kHz mono 32-bit float; 10 ms steps of 160 samples.
    std::vector<float> tono(160), ceros(4096, 0.0f);
    size_t n = 0;
    while (!fin_) {
      if (modo_ == Modo::voz) {
        for (auto& v : tono)
          v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(n++) / 16000.0));
        [[maybe_unused]] ssize_t w = ::write(fd_, tono.data(), tono.size() * sizeof(float));
        std::this_thread::sleep_for(10ms);
      } else {
        while (!fin_ && modo_ == Modo::silencio && ::write(fd_, ceros.data(), ceros.size() * sizeof(float)) > 0) {
        }
        std::this_thread::sleep_for(5ms);
      }
    }
  }
  fs::path ruta_;
  int fd_ = -1;
  std::atomic<Modo> modo_{Modo::silencio};
  std::atomic<bool> fin_{false};
  std::thread hilo_;
};

// The capture file named in the virtual devices' configuration.
fs::path archivo_microfono(const fs::path& config) {
  std::string conf = leer(config);
  auto p = conf.find("infile \"");
  if (p == std::string::npos) throw std::runtime_error("no infile in " + config.string());
  p += 8;
  return conf.substr(p, conf.find('"', p) - p);
}

// True when `esperadas` appear among `lineas` in this order.
bool en_orden(const std::vector<std::string>& lineas, const std::vector<std::string>& esperadas) {
  size_t i = 0;
  for (const auto& l : lineas)
    if (i < esperadas.size() && l == esperadas[i]) ++i;
  return i == esperadas.size();
}

constexpr size_t kBytesPorSegundo = 48000;  // the output: 24 kHz mono 16-bit

// The OpenAI fake (the broker only where a test starts it), the board on a
// pseudo-terminal and the sound devices.
class PlacaE2E : public PruebaE2E {
 protected:
  PlacaE2E()
      : PruebaE2E({.broker = false}), sonido_("kelo-placa-audio"), alsa_(sonido_.ruta() / "alsa", std::string(), true) {
    mic_ = std::make_unique<MicrofonoFifo>(archivo_microfono(alsa_.config()));
  }

  OpcionesKelo opciones() const {
    OpcionesKelo op = PruebaE2E::opciones();
    op.entorno["KELO_SERIAL_EXTRA_PORTS"] = placa_.entrada_puertos_extra();
    op.entorno["ALSA_CONFIG_PATH"] = alsa_.config().string();
    return op;
  }
  // Starts the program and waits until it listens to the board.
  ::testing::AssertionResult arrancar(ProcesoKelo& kelo) {
    if (auto r = PruebaE2E::arrancar(kelo); !r) return r;
    if (!kelo.esperar_linea("✔️ Conectado a Arduino/ESP32.", 20) ||
        !kelo.esperar_linea("🔘 Esperando señal desde Arduino/ESP32:", 20) || !placa_.esperar_cantidad(2, 5))
      return ::testing::AssertionFailure() << kelo.salida();
    return ::testing::AssertionSuccess();
  }
  // Lines received by the board since the last clearing, except the idle "STOP"s that
  // follow the end of a turn.
  static bool contiene(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  CarpetaTemporal sonido_;
  AlsaVirtual alsa_;
  std::unique_ptr<MicrofonoFifo> mic_;
  PlacaSimulada placa_;
};

TEST_F(PlacaE2E, ArrancaConLaPlacaDetectadaYEsperaSusBotones) {
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  const std::string ruta = placa_.ruta();
  // In this order (other threads may print between them).
  EXPECT_TRUE(en_orden(kelo.lineas(),
                       {"✔ Puerto detectado como Arduino/ESP32: " + ruta + " - USB-SERIAL CH340 (wch.cn)",
                        "Usando puerto serie: " + ruta, "🔌 Intentando conectar con Arduino/ESP32 en " + ruta + "...",
                        "✔️ Conectado a Arduino/ESP32."}))
      << kelo.salida();
  // "STOP" when the port opened and again when the idle wait began.
  EXPECT_EQ(placa_.recibidas(), (std::vector<std::string>{"STOP", "STOP"}));
  EXPECT_EQ(kelo.contar("(No hay Arduino/ESP32 conectado"), 0u);

  // Other lines from the board are shown and start nothing; the prompt is not repeated.
  placa_.pulsar("HOLA");
  ASSERT_TRUE(kelo.esperar_linea("📨 Recibido desde Arduino/ESP32: HOLA")) << kelo.salida();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(placa_.recibidas().size(), 2u);
  EXPECT_EQ(kelo.contar("🔘 Esperando señal desde Arduino/ESP32:"), 1u);
  EXPECT_EQ(kelo.contar("🎤 KELO escuchando"), 0u);
  EXPECT_TRUE(kelo.vivo());
}

TEST_F(PlacaE2E, ElPuertoForzadoGanaAOtroQueParecePlaca) {
  auto op = opciones();
  (*op.config)["puerto_forzado"] = placa_.ruta();
  op.entorno["KELO_SERIAL_EXTRA_PORTS"] =
      "/dev/kelo-no-existe|Arduino Uno|Arduino;" + placa_.entrada_puertos_extra("Communications Port", "");
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  EXPECT_EQ(kelo.contar("👉 Usando puerto_forzado desde config: " + placa_.ruta()), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("Puerto detectado como"), 0u);
}

TEST_F(PlacaE2E, BtnNHaceUnTurnoNormalConLasLucesEnOrden) {
  ASSERT_TRUE(iniciar_mqtt());
  auto op = opciones();
  ai_.push_transcription("¿Capital de Francia?");
  ai_.push_chat("La capital de Francia es París.");
  ai_.push_chat("{}");
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  mqtt().clear();  // only the statuses of the turn

  placa_.limpiar_recibidas();
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🔵 Modo: consulta NORMAL (sin documentos).")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("📘 KELO entendió: ¿Capital de Francia?", 15)) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("⚡ Modo normal: respondiendo sin documentos.")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 15)) << kelo.salida();
  ASSERT_TRUE(esperar_fin_de_turno(15s)) << kelo.salida();
  // LED: listening, thinking, off for the answer (and off again at the next idle wait).
  ASSERT_TRUE(placa_.esperar_cantidad(4, 5)) << kelo.salida();
  auto luces = placa_.recibidas();
  EXPECT_EQ(std::vector<std::string>(luces.begin(), luces.begin() + 3),
            (std::vector<std::string>{"LISTEN_ON", "THINK", "STOP"}));
  EXPECT_EQ(luces.back(), "STOP");

  EXPECT_TRUE(en_orden(estados(), {"escuchando", "pensando", "hablando", "inactivo"}))
      << ::testing::PrintToString(estados());

  auto voz = ai_.requests("/audio/speech");
  ASSERT_EQ(voz.size(), 1u);
  EXPECT_NE(json::parse(voz[0].body)["input"].get<std::string>().find("París"), std::string::npos);
  EXPECT_TRUE(fs::exists(kelo.base_dir() / "kelo_input.wav"));
}

TEST_F(PlacaE2E, BtnDHaceUnTurnoSoloConDocumentos) {
  ai_.push_transcription("¿Contrato de alquiler?");
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  placa_.limpiar_recibidas();
  placa_.pulsar("BTN_D");
  ASSERT_TRUE(kelo.esperar_linea("📚 Modo: consulta con DOCUMENTOS personales.")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 20)) << kelo.salida();
  auto voz = ai_.requests("/audio/speech");
  ASSERT_EQ(voz.size(), 1u);
  EXPECT_EQ(json::parse(voz[0].body)["input"], "No está en los documentos.");
  EXPECT_EQ(kelo.contar("⚡ Modo normal"), 0u);
  ASSERT_TRUE(placa_.esperar_secuencia({"LISTEN_ON", "THINK", "STOP"})) << ::testing::PrintToString(placa_.recibidas());
}

TEST_F(PlacaE2E, UnaPulsacionDuranteLaGrabacionLaTermina) {
  mic_->modo(MicrofonoFifo::Modo::voz);
  // Speech this long has both transcription prompts asked at once: every request for the
  // recording hears the same words, whichever reaches the service first.
  ai_.set_default_transcription("Cuéntame un chiste");
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  placa_.limpiar_recibidas();
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🔊 Monitoreando botón mientras KELO escucha (para corte manual)...")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🎤 KELO escuchando...")) << kelo.salida();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(kelo.contar("✅ Grabación terminada."), 0u) << kelo.salida();  // still recording
  placa_.pulsar("BTN_D");
  ASSERT_TRUE(kelo.esperar_linea("🛑 Botón presionado durante escucha: deteniendo grabación.")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🛑 Grabación detenida manualmente por botón.")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("📘 KELO entendió: Cuéntame un chiste", 15)) << kelo.salida();
  EXPECT_EQ(kelo.contar("📨 [monitor] Recibido mientras escucha: BTN_D"), 1u);
  EXPECT_EQ(kelo.contar("🤫 Silencio detectado"), 0u);
  EXPECT_EQ(kelo.contar("⏱ Tiempo máximo de grabación alcanzado."), 0u);
  // The press ended the recording; it started no second turn.
  EXPECT_EQ(kelo.contar("🎤 KELO escuchando..."), 1u);
  auto luces = placa_.recibidas();
  EXPECT_EQ(std::count(luces.begin(), luces.end(), "LISTEN_ON"), 1);
}

TEST_F(PlacaE2E, UnaPulsacionMientrasHablaLaCallaYNoEmpiezaTurno) {
  const std::string larga =
      "París es la capital de Francia y su ciudad más poblada; está a orillas del río Sena, en el norte del país, "
      "y es conocida por sus museos, sus cafés y sus puentes.";
  ai_.push_transcription("Háblame de París");
  ai_.push_chat(larga);
  ai_.push_chat("{}");
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 20)) << kelo.salida();
  // The press comes once the speaker is sounding (a tenth of a second of it has arrived).
  ASSERT_TRUE(alsa_.esperar_bytes(static_cast<size_t>(kBytesPorSegundo / 10), 30)) << kelo.salida();
  placa_.limpiar_recibidas();
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🛑 KELO se calló. Vuelve a presionar el botón para hacer una nueva pregunta."))
      << kelo.salida();
  EXPECT_EQ(kelo.contar("📨 [monitor voz] Recibido: BTN_N"), 1u);
  ASSERT_TRUE(placa_.esperar_linea("STOP")) << kelo.salida();
  std::this_thread::sleep_for(1500ms);
  // No new turn: the board never heard "LISTEN_ON" again and nothing was recorded.
  EXPECT_FALSE(contiene(placa_.recibidas(), "LISTEN_ON")) << ::testing::PrintToString(placa_.recibidas());
  EXPECT_EQ(kelo.contar("🎤 KELO escuchando..."), 1u);
  // Far less than the whole answer was played.
  EXPECT_LT(alsa_.bytes_reproducidos(),
            static_cast<size_t>(fakes::FakeOpenAI::speech_seconds(larga) * kBytesPorSegundo / 2));

  // The next press starts a turn.
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(placa_.esperar_linea("LISTEN_ON")) << kelo.salida();
}

// A press while a streamed answer is being said silences everything at once: the
// playback, the pieces still to come and the chat stream, which is left unread.
TEST_F(PlacaE2E, UnaPulsacionCallaUnaRespuestaEnFlujoYDejaElFlujo) {
  const std::string primera = "París es la capital de Francia,";
  ai_.push_transcription("Háblame de París");
  ai_.push_chat(primera + " una ciudad enorme a orillas del Sena. Tiene museos, cafés y puentes famosos.");
  ai_.set_default_chat("{}");
  ai_.set_chat_stream({.hold_after_tokens = 9});  // the rest of the answer stays at the fake
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 20)) << kelo.salida();
  ASSERT_TRUE(alsa_.esperar_bytes(static_cast<size_t>(kBytesPorSegundo / 10), 30)) << kelo.salida();
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🛑 KELO se calló. Vuelve a presionar el botón para hacer una nueva pregunta."))
      << kelo.salida();
  // The turn ends while the fake still holds the stream: the program stopped reading it.
  ASSERT_TRUE(kelo.esperar_linea("--- Fin de turno de KELO ---", 30)) << kelo.salida();
  EXPECT_EQ(ai_.chat_streams_finished(), 0u);
  ai_.release_chat();
  // Nothing after the first clause was asked for, and not even it was played to its end.
  EXPECT_EQ(ai_.requests("/audio/speech").size(), 1u);
  EXPECT_LT(alsa_.bytes_reproducidos(),
            static_cast<size_t>(fakes::FakeOpenAI::speech_seconds(primera) * kBytesPorSegundo));
  EXPECT_EQ(kelo.contar("🔊 Reproduciendo respuesta de KELO en la computadora..."), 1u);
}

TEST_F(PlacaE2E, UnaPulsacionMientrasSePreparaLaRespuestaLaCancelaSinSonido) {
  ai_.push_transcription("¿Hora en Tokio?");
  ai_.push_chat("En Tokio son las nueve de la noche, más o menos, según la hora de tu equipo.");
  ai_.push_chat("{}");
  ai_.set_delay(fakes::kSpeech, 3000ms);
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🎧 KELO generando su voz (PC)...", 20)) << kelo.salida();
  const size_t antes = alsa_.bytes_reproducidos();
  placa_.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🛑 KELO canceló la respuesta en preparación.")) << kelo.salida();
  // The speech arrives later and is never played.
  ASSERT_TRUE(ai_.wait_for_requests("/audio/speech", 1, 10s));
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(kelo.contar("🔊 Reproduciendo respuesta de KELO"), 0u) << kelo.salida();
  // Only the press's beep (80 ms) went out.
  EXPECT_LE(alsa_.bytes_reproducidos() - antes, kBytesPorSegundo / 5);
  EXPECT_EQ(kelo.contar("🎤 KELO escuchando..."), 1u);
  EXPECT_TRUE(kelo.vivo());
}

TEST_F(PlacaE2E, DesenchufarLaPlacaReconectaCuandoVuelve) {
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  const std::string ruta = placa_.ruta();
  placa_.desenchufar();
  ASSERT_TRUE(kelo.esperar_linea("🔌 Conexión con Arduino/ESP32 perdida. Reintentando...")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("⚠️ No se pudo abrir el puerto " + ruta + ": ")) << kelo.salida();
  EXPECT_EQ(kelo.contar("⚠️ Error de serial: "), 1u);
  placa_.limpiar_recibidas();
  placa_.enchufar();
  ASSERT_TRUE(kelo.esperar(
      [n = 0](const std::string& l) mutable { return l == "✔️ Conectado a Arduino/ESP32." && ++n == 2; }, 15))
      << kelo.salida();
  // The new connection gets "STOP" and the prompt is shown again.
  ASSERT_TRUE(placa_.esperar_linea("STOP")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar([&, n = 0](const std::string& l) mutable {
    return l == "🔘 Esperando señal desde Arduino/ESP32:" && ++n == 2;
  })) << kelo.salida();
  placa_.limpiar_recibidas();
  placa_.pulsar("BTN_D");
  ASSERT_TRUE(kelo.esperar_linea("📚 Modo: consulta con DOCUMENTOS personales.")) << kelo.salida();
  ASSERT_TRUE(placa_.esperar_linea("LISTEN_ON")) << kelo.salida();
}

TEST_F(PlacaE2E, SinMicrofonoLaPlacaVuelveAApagarseYSigueEsperando) {
  auto op = opciones();
  op.entorno["ALSA_CONFIG_PATH"] = config_sin_dispositivos().string();
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  for (int vez = 0; vez < 2; ++vez) {
    placa_.limpiar_recibidas();
    placa_.pulsar("BTN_N");
    ASSERT_TRUE(placa_.esperar_secuencia({"LISTEN_ON", "STOP"}, 60)) << kelo.salida();
    ASSERT_TRUE(kelo.esperar(
        [&, n = 0](const std::string& l) mutable {
          return l == "⚠️ No hay micrófono conectado." && ++n == vez + 1;
        },
        60))
        << kelo.salida();
    // The next press only counts once the loop waits for the board again: until then the
    // board's input is cleared.
    ASSERT_TRUE(kelo.esperar(
        [&, n = 0](const std::string& l) mutable {
          return l == "🔘 Esperando señal desde Arduino/ESP32:" && ++n == vez + 2;
        },
        60))
        << kelo.salida();
  }
  EXPECT_EQ(ai_.count("/audio/transcriptions"), 0u);
  EXPECT_TRUE(kelo.vivo());
}

// The sound system hangs in its start-up: the board's buttons still start turns (the
// press goes without its beep), each ending at once without a microphone.
TEST_F(PlacaE2E, UnSonidoQueNoArrancaNoDetieneLosBotones) {
  auto op = opciones();
  op.entorno["ALSA_CONFIG_PATH"] = config_inicio_colgado(sonido_.ruta() / "colgado").string();
  ProcesoKelo kelo(op);
  arrancar(kelo);
  for (int vez = 1; vez <= 2; ++vez) {
    placa_.limpiar_recibidas();
    placa_.pulsar("BTN_N");
    ASSERT_TRUE(placa_.esperar_secuencia({"LISTEN_ON", "STOP"}, 60)) << kelo.salida();
    ASSERT_TRUE(kelo.esperar(
        [&, n = 0](const std::string& l) mutable { return l == "⚠️ No hay micrófono conectado." && ++n == vez; },
        60))
        << kelo.salida();
    // Back to waiting for the board.
    ASSERT_TRUE(kelo.esperar(
        [&, n = 0](const std::string& l) mutable {
          return l == "🔘 Esperando señal desde Arduino/ESP32:" && ++n == vez + 1;
        },
        60))
        << kelo.salida();
  }
  EXPECT_EQ(kelo.contar("⚠️ [AUDIO] El sistema de sonido no respondió al iniciarse; KELO sigue sin sonido."), 1u)
      << kelo.salida();
  EXPECT_TRUE(kelo.vivo());
}

}  // namespace
}  // namespace kelo::test
