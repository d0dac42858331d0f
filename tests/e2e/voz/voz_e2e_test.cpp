// A spoken turn through the real binary, without a board: the Enter key starts it, the
// virtual microphone says a Spanish question (espeak-ng), the recording goes to the fake
// transcription endpoint, the answer is synthesised by the fake and played on the virtual
// output, and the statuses go out on MQTT.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/archivos.h"
#include "support/memoria_retenida.h"
#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string BASE = "kelo/prueba-voz";

// The broker, the OpenAI fake, MQTT under BASE and the virtual sound devices.
class VozE2E : public PruebaE2E {
 protected:
  VozE2E() : PruebaE2E({.tema = BASE}) {}

  OpcionesKelo opciones(const AlsaVirtual& alsa) const {
    OpcionesKelo op = PruebaE2E::opciones();
    op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
    return op;
  }

  // Enter twice: each turn finds no microphone and says so, and the loop goes on.
  static ::testing::AssertionResult dos_turnos_sin_microfono(ProcesoKelo& kelo, int segundos) {
    for (int vez = 1; vez <= 2; ++vez) {
      kelo.escribir_stdin("\n");
      int vistas = 0;
      if (!kelo.esperar(
              [&](const std::string& l) {
                return l.find("⚠️ No hay micrófono conectado.") != std::string::npos && ++vistas == vez;
              },
              segundos))
        return ::testing::AssertionFailure() << "turn " << vez << " without the no-microphone line\n" << kelo.salida();
    }
    return ::testing::AssertionSuccess();
  }

  CarpetaTemporal tmp{"kelo-voz-e2e"};
};

TEST_F(VozE2E, EnterGrabaTranscribeRespondeYHabla) {
  std::string error;
  std::string voz = voz_espeak_raw16k("cuéntame algo curioso", 7.0, &error);
  ASSERT_FALSE(voz.empty()) << error;
  AlsaVirtual alsa(tmp.ruta() / "alsa", voz);
  ai_.push_transcription("cuéntame algo curioso");
  ai_.push_chat("¿Por qué el libro de matemáticas estaba triste? Porque tenía demasiados problemas.");
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  // The memory request waits at the fake; the speech is held after its first piece, so a
  // memory request that waited for the end of the speech would never come.
  MemoriaRetenida memoria(ai_);
  ai_.set_speech_stream({.hold_after = 1});

  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();

  kelo.escribir_stdin("\n");
  ASSERT_TRUE(kelo.esperar_linea("🤫 Silencio detectado, deteniendo grabación.", 30)) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("📘 KELO entendió: cuéntame algo curioso", 30)) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 30)) << kelo.salida();
  // The memory update runs beside the speech, once the whole answer is known.
  ASSERT_TRUE(memoria.esperar_llegadas(1)) << kelo.salida();
  ai_.release_speech();
  memoria.soltar();
  ASSERT_TRUE(esperar_fin_de_turno(30s)) << kelo.salida();

  // What was heard went out once, not retained, before the answer.
  auto oido_mqtt = mensaje(
      "transcript", [](const std::string& p) { return p == "cuéntame algo curioso"; }, 5s);
  ASSERT_TRUE(oido_mqtt) << kelo.salida();
  {
    // A client that subscribes later gets the retained status but no transcript.
    fakes::MqttTestClient tarde(broker_.host(), broker_.port());
    ASSERT_TRUE(tarde.connect());
    ASSERT_TRUE(tarde.subscribe(BASE + "/#"));
    ASSERT_TRUE(tarde.wait_for_topic(tema("status")));
    for (const auto& m : tarde.messages()) EXPECT_NE(m.topic, tema("transcript"));
  }
  std::vector<std::string> temas;
  for (const auto& m : mqtt().messages())
    if (m.topic == tema("transcript") || m.topic == tema("response")) temas.push_back(m.topic);
  EXPECT_EQ(temas, (std::vector<std::string>{tema("transcript"), tema("response")}));

  // The recording: what the microphone heard, as 16 kHz mono 16-bit WAV.
  fs::path grabado = kelo.base_dir() / "kelo_input.wav";
  SF_INFO info{};
  SNDFILE* f = sf_open(grabado.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_GT(info.frames, 16000);  // the spoken question and the silence after it

  // Sent for transcription as multipart with the service's fields.
  auto stt = ai_.requests("/audio/transcriptions");
  ASSERT_EQ(stt.size(), 1u);  // fewer than five words: no second try
  EXPECT_TRUE(ai_.rejected().empty());
  EXPECT_NE(stt[0].content_type.find("multipart/form-data"), std::string::npos);
  EXPECT_EQ(stt[0].param("model"), std::optional<std::string>("gpt-4o-transcribe"));
  EXPECT_EQ(stt[0].param("language"), std::optional<std::string>("es"));
  EXPECT_EQ(stt[0].param("temperature"), std::optional<std::string>("0.0"));
  EXPECT_EQ(stt[0].param("prompt"),
            std::optional<std::string>("Transcribe en espanol. Si escuchas numeros o codigos, escribelos como digitos "
                                       "(ej: 'dos mil veintidos' -> '2022')."));
  const fakes::Part* archivo = stt[0].part("file");
  ASSERT_NE(archivo, nullptr);
  EXPECT_EQ(archivo->filename, "kelo_input.wav");
  EXPECT_TRUE(archivo->content == leer(grabado));

  // The answer was synthesised sentence by sentence, and every sample of it reached the
  // output device, one sentence after the other; kelo_output.wav holds the whole answer.
  auto tts = ai_.requests("/audio/speech");
  ASSERT_EQ(tts.size(), 2u);
  const std::string p1 = tts[0].param("input").value_or("");
  const std::string p2 = tts[1].param("input").value_or("");
  EXPECT_EQ(p1, "¿Por qué el libro de matemáticas estaba triste?");
  EXPECT_EQ(p2, "Porque tenía demasiados problemas.");
  const std::string w1 = fakes::FakeOpenAI::wav_for(p1);
  const std::string w2 = fakes::FakeOpenAI::wav_for(p2);
  EXPECT_TRUE(leer(kelo.base_dir() / "kelo_output.wav") == w1 + w2.substr(44));
  std::string oido = alsa.reproducido();
  EXPECT_EQ(oido.size(), w1.size() - 44 + w2.size() - 44);
  EXPECT_TRUE(oido == w1.substr(44) + w2.substr(44));

  // The statuses of the turn, in order.
  std::vector<std::string> orden;
  for (const auto& e : estados())
    if (e != "online" && (orden.empty() || orden.back() != e)) orden.push_back(e);
  EXPECT_EQ(orden, (std::vector<std::string>{"escuchando", "pensando", "hablando", "inactivo"})) << kelo.salida();
}

// A spoken turn whose transcription fails says why, aloud, with the status "error".
TEST_F(VozE2E, UnaClaveRechazadaAlTranscribirSeDiceEnVozAlta) {
  std::string error;
  std::string voz = voz_espeak_raw16k("qué hora es", 7.0, &error);
  ASSERT_FALSE(voz.empty()) << error;
  AlsaVirtual alsa(tmp.ruta() / "alsa", voz);
  ai_.push_error(fakes::kTranscriptions, fakes::FakeError::invalid_api_key());
  const std::string frase = "La clave de OpenAI fue rechazada. Revísala en Configuración.";

  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
  kelo.escribir_stdin("\n");
  auto r = respuesta([&](const std::string& p) { return p == frase; }, 60s);
  ASSERT_TRUE(r) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 30)) << kelo.salida();
  ASSERT_TRUE(esperar_fin_de_turno(30s)) << kelo.salida();
  auto tts = ai_.requests("/audio/speech");
  ASSERT_EQ(tts.size(), 1u);
  EXPECT_EQ(tts[0].param("input"), std::optional<std::string>(frase));
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);

  std::vector<std::string> orden;
  for (const auto& m : mqtt().messages())
    if (m.topic == tema("status") && m.payload.find("online") == std::string::npos) orden.push_back(m.payload);
  EXPECT_EQ(orden, (std::vector<std::string>{
                       R"({"state": "escuchando", "detail": ""})", R"({"state": "pensando", "detail": ""})",
                       R"j({"state": "error", "detail": "clave de OpenAI rechazada (HTTP 401)"})j",
                       R"({"state": "hablando", "detail": ""})", R"({"state": "inactivo", "detail": ""})"}))
      << kelo.salida();
}

TEST_F(VozE2E, SinMicrofonoAvisaYSigueEsperando) {
  OpcionesKelo op = opciones(AlsaVirtual(tmp.ruta() / "alsa", ""));
  op.entorno["ALSA_CONFIG_PATH"] = config_sin_dispositivos().string();
  ProcesoKelo kelo(op);
  kelo.iniciar();
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
  // Two turns in a row: the loop goes on after the first.
  ASSERT_TRUE(dos_turnos_sin_microfono(kelo, 30));
  EXPECT_TRUE(esperar_estado("sin_mic", 30s)) << kelo.salida();
  // The text the window shows also goes out as the answer.
  EXPECT_TRUE(respuesta(
      [](const std::string& p) { return p == "⚠️ No hay micrófono conectado. Conecta uno y vuelve a intentar."; },
      30s))
      << kelo.salida();
  EXPECT_FALSE(fs::exists(kelo.base_dir() / "kelo_input.wav"));
  EXPECT_EQ(ai_.count("/audio/transcriptions"), 0u);
  EXPECT_TRUE(kelo.vivo());
}

// The sound system hangs in its start-up (a device whose opening never ends), as a JACK
// client stuck on a lock left by a dead process does: MQTT and the keyboard still work,
// the program says once that it goes on without sound, and it never waits for it again.
TEST_F(VozE2E, UnSonidoQueNoArrancaNoDetieneNiMqttNiElTeclado) {
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  OpcionesKelo op = opciones(AlsaVirtual(tmp.ruta() / "alsa", ""));
  op.entorno["ALSA_CONFIG_PATH"] = config_inicio_colgado(tmp.ruta() / "colgado").string();
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
  const std::string sin_sonido =
      "⚠️ [AUDIO] El sistema de sonido no respondió al iniciarse; KELO sigue sin sonido.";
  // A question over MQTT is answered and its turn comes to its end.
  auto preguntar = [&](const std::string& texto) {
    ai_.push_chat("Hola, aquí KELO.");
    mqtt().clear();
    mqtt().publish(tema("cmd"), texto);
    EXPECT_TRUE(respuesta([](const std::string& p) { return p == "Hola, aquí KELO."; }, 60s)) << kelo.salida();
    EXPECT_TRUE(esperar_fin_de_turno(60s)) << kelo.salida();
  };

  // A question while the start-up still hangs: answered; its speech waits at most for the
  // start-up's time limit and is then given up.
  preguntar("hola");
  ASSERT_TRUE(kelo.esperar_linea(sin_sonido, 60)) << kelo.salida();

  // The Enter key starts a turn; without sound there is no microphone, at once and again.
  ASSERT_TRUE(dos_turnos_sin_microfono(kelo, 60));

  preguntar("hola otra vez");
  EXPECT_EQ(kelo.contar(sin_sonido), 1u) << kelo.salida();
  EXPECT_TRUE(kelo.vivo());
}

}  // namespace
}  // namespace kelo::test
