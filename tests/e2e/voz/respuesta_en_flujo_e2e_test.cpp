// Streamed answers through the real binary: a typed (MQTT) request is answered by the
// chat fake as a stream and spoken sentence by sentence on the virtual output while the
// rest of the answer is still arriving.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/archivos.h"
#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string BASE = "kelo/prueba-flujo";

class RespuestaEnFlujoE2E : public PruebaE2E {
 protected:
  RespuestaEnFlujoE2E() : PruebaE2E({.tema = BASE}) {}

  OpcionesKelo opciones(const AlsaVirtual& alsa) const {
    OpcionesKelo op = PruebaE2E::opciones();
    op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
    return op;
  }

  // Every answer published on <base>/response so far.
  std::vector<std::string> respuestas() {
    std::vector<std::string> out;
    for (const auto& m : mqtt().messages())
      if (m.topic == tema("response")) out.push_back(m.payload);
    return out;
  }

  // The streamed general-answer request whose last message is `pregunta`.
  std::optional<fakes::Request> peticion_general(const std::string& pregunta) {
    for (const auto& r : ai_.requests("/chat/completions"))
      if (r.json_body && r.json_body->value("stream", false) &&
          r.json_body->at("messages").back().at("content") == pregunta)
        return r;
    return std::nullopt;
  }

  // The memory model's request (the one that is not streamed).
  std::optional<std::string> peticion_memoria() {
    for (const auto& r : ai_.requests("/chat/completions"))
      if (r.json_body && !r.json_body->value("stream", false)) return r.json_body->at("messages").back().at("content");
    return std::nullopt;
  }

  CarpetaTemporal tmp{"kelo-flujo-e2e"};
};

TEST_F(RespuestaEnFlujoE2E, LaPrimeraFraseSeDiceAntesDelFinDelFlujoYLaRespuestaEnteraSeGuardaUnaVez) {
  AlsaVirtual alsa(tmp.ruta() / "alsa", std::string());
  const std::string entera =
      "La capital de Francia es París, una ciudad enorme. Está a orillas del Sena. Tiene muchos museos.";
  ai_.push_chat(entera);
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  // The fake sends the first eight tokens and holds the rest of the stream.
  ai_.set_chat_stream({.hold_after_tokens = 8});

  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  mqtt().publish(tema("cmd"), "¿Cuál es la capital de Francia?");
  // The first clause went to speech while the chat stream was still open.
  ASSERT_TRUE(ai_.wait_for_requests("/audio/speech", 1, 30s)) << kelo.salida();
  EXPECT_EQ(ai_.chat_streams_finished(), 0u);
  EXPECT_EQ(ai_.requests("/audio/speech")[0].param("input"),
            std::optional<std::string>("La capital de Francia es París,"));
  EXPECT_TRUE(respuestas().empty());  // the answer is published once it is whole
  ai_.release_chat();
  ASSERT_TRUE(kelo.esperar_linea("--- Fin de turno de KELO ---", 30)) << kelo.salida();
  ASSERT_TRUE(esperar_fin_de_turno(30s)) << kelo.salida();

  // Spoken piece by piece, the pieces making up the whole answer.
  auto tts = ai_.requests("/audio/speech");
  std::vector<std::string> piezas;
  for (const auto& r : tts) piezas.push_back(r.param("input").value_or(""));
  EXPECT_EQ(piezas, (std::vector<std::string>{"La capital de Francia es París,", "una ciudad enorme.",
                                              "Está a orillas del Sena.", "Tiene muchos museos."}));
  // kelo_output.wav and the output device hold every piece, in order.
  std::string wav = fakes::FakeOpenAI::wav_for(piezas[0]);
  std::string oido = wav.substr(44);
  for (size_t i = 1; i < piezas.size(); ++i) {
    wav += fakes::FakeOpenAI::wav_for(piezas[i]).substr(44);
    oido += fakes::FakeOpenAI::wav_for(piezas[i]).substr(44);
  }
  EXPECT_TRUE(leer(kelo.base_dir() / "kelo_output.wav") == wav);
  EXPECT_TRUE(alsa.reproducido() == oido);

  // <base>/response and the memory model got the whole answer, once.
  EXPECT_EQ(respuestas(), std::vector<std::string>{entera});
  auto memoria = peticion_memoria();
  ASSERT_TRUE(memoria) << kelo.salida();
  EXPECT_NE(memoria->find("Respuesta reciente de KELO:\n" + entera + "\n"), std::string::npos) << *memoria;
  EXPECT_EQ(kelo.contar("💬 KELO (texto): " + entera), 1u);

  // The next question sees the exchange in the history, the answer whole.
  ai_.push_chat("De nada.");
  mqtt().clear();
  mqtt().publish(tema("cmd"), "gracias");
  ASSERT_TRUE(respuesta([](const std::string& p) { return p == "De nada."; }, 30s)) << kelo.salida();
  auto siguiente = peticion_general("gracias");
  ASSERT_TRUE(siguiente);
  const auto& msgs = siguiente->json_body->at("messages");
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[1].at("content"), "¿Cuál es la capital de Francia?");
  EXPECT_EQ(msgs[2].at("role"), "assistant");
  EXPECT_EQ(msgs[2].at("content"), entera);
}

TEST_F(RespuestaEnFlujoE2E, UnFlujoQueSeCortaConservaLoDichoYLoDemasLoDiceLaVozLocal) {
  AlsaVirtual alsa(tmp.ruta() / "alsa", std::string());
  ai_.push_chat("La capital de Francia es París. Es famosa por la torre Eiffel y por sus museos.");
  ai_.set_default_chat("{}");
  // The chat stream breaks after nine tokens; the speech service answers the first piece
  // and then is gone.
  ai_.set_chat_stream({.break_after_tokens = 9});
  auto voces = std::make_shared<std::atomic<int>>(0);
  ai_.set_hook(fakes::kSpeech, [voces](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    if (voces->fetch_add(1) == 0) return std::nullopt;
    return fakes::FakeReply{
        503,
        R"({"error": {"message": "overloaded", "type": "server_error", "param": null, "code": null}})",
        "application/json",
        {}};
  });
  const std::string dicho = "La capital de Francia es París. Es famosa por";

  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  mqtt().publish(tema("cmd"), "Háblame de París");
  ASSERT_TRUE(kelo.esperar_linea("--- Fin de turno de KELO ---", 60)) << kelo.salida();
  EXPECT_EQ(kelo.contar("⚠️ La respuesta se cortó a medias:"), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("⚠️ Servicio de voz no disponible, KELO habla con la voz local:"), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("❌ Error"), 0u) << kelo.salida();
  auto tts = ai_.requests("/audio/speech");
  ASSERT_EQ(tts.size(), 2u);
  EXPECT_EQ(tts[0].param("input"), std::optional<std::string>("La capital de Francia es París."));
  EXPECT_EQ(tts[1].param("input"), std::optional<std::string>("Es famosa por"));
  // What arrived is the answer: shown, published and remembered.
  EXPECT_EQ(respuestas(), std::vector<std::string>{dicho});
  auto memoria = peticion_memoria();
  ASSERT_TRUE(memoria) << kelo.salida();
  EXPECT_NE(memoria->find("Respuesta reciente de KELO:\n" + dicho + "\n"), std::string::npos) << *memoria;
  // The first piece was played from the service, the rest from the local voice after it.
  const std::string primera = fakes::FakeOpenAI::wav_for("La capital de Francia es París.").substr(44);
  const std::string oido = alsa.reproducido();
  EXPECT_GT(oido.size(), primera.size());
  EXPECT_TRUE(oido.compare(0, primera.size(), primera) == 0);

  ai_.set_chat_stream({});
  ai_.push_chat("Vale.");
  mqtt().clear();
  mqtt().publish(tema("cmd"), "gracias");
  ASSERT_TRUE(respuesta([](const std::string& p) { return p == "Vale."; }, 30s)) << kelo.salida();
  auto siguiente = peticion_general("gracias");
  ASSERT_TRUE(siguiente);
  const auto& msgs = siguiente->json_body->at("messages");
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[2].at("content"), dicho);
}

}  // namespace
}  // namespace kelo::test
