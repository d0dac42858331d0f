// A local announcement through the real binary: a Telegram user writes "dile a Ana que
// baje a comer"; the house calls Ana on the (virtual) sound card, a press of the
// simulated button board answers, the virtual microphone speaks the answer, and the chat
// receives the confirmation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/fake_openai.h"
#include "fakes/fake_telegram.h"
#include "integration/audio/alsa_virtual.h"
#include "support/placa_simulada.h"
#include "support/proceso_kelo.h"

namespace kelo::test {
namespace {
using namespace std::chrono_literals;

TEST(AvisoLocalE2E, BotonYMicrofonoContestanYElChatRecibeLaConfirmacion) {
  fakes::FakeTelegram tg;
  fakes::FakeOpenAI ai;
  tg.start();
  ai.start();
  CarpetaTemporal tmp("kelo-aviso-e2e");
  std::string error;
  std::string voz = voz_espeak_raw16k("vale, ya bajo", 6.0, &error);
  ASSERT_FALSE(voz.empty()) << error;
  AlsaVirtual alsa(tmp.ruta() / "alsa", voz);
  PlacaSimulada placa;

  OpcionesKelo op;
  util::json cfg = config_prueba(ai.api_key());
  cfg["TELEGRAM_TOKEN"] = tg.token();
  cfg["TELEGRAM_CHAT_ID"] = "42";
  op.config = cfg;
  op.openai_base_url = ai.base_url();
  op.telegram_api_url = tg.base_url();
  op.probe_addr = "127.0.0.1:" + std::to_string(tg.port());
  op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
  op.entorno["KELO_SERIAL_EXTRA_PORTS"] = placa.entrada_puertos_extra();
  ProcesoKelo kelo(op);
  kelo.iniciar();
  ASSERT_TRUE(kelo.esperar_linea("📲 Hilo de Telegram iniciado. Puedes hablar con KELO desde tu bot.", 60))
      << kelo.salida();

  ai.push_transcription("Sí, dime.");
  ai.push_transcription("Vale, ya bajo.");
  tg.push_text(42, "dile a Ana que baje a comer");

  // The announcement is acknowledged to the chat at once.
  auto fin = std::chrono::steady_clock::now() + 30s;
  while (tg.sent("sendMessage").empty() && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(tg.sent("sendMessage").empty()) << kelo.salida();
  EXPECT_EQ(tg.sent("sendMessage")[0].text, "Ok. Avisando a Ana. Esperaré hasta 5 minutos.");

  // Somebody at home presses the button after each call until the answer was heard.
  for (size_t respuestas = 1; respuestas <= 2; ++respuestas) {
    fin = std::chrono::steady_clock::now() + 60s;
    while (ai.requests("/audio/transcriptions").size() < respuestas && std::chrono::steady_clock::now() < fin) {
      std::this_thread::sleep_for(1500ms);
      if (ai.requests("/audio/transcriptions").size() < respuestas) placa.pulsar("BTN_N");
    }
    ASSERT_GE(ai.requests("/audio/transcriptions").size(), respuestas) << kelo.salida();
  }

  fin = std::chrono::steady_clock::now() + 30s;
  while (tg.sent("sendMessage").size() < 2 && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(50ms);
  auto textos = tg.sent("sendMessage");
  ASSERT_EQ(textos.size(), 2u) << kelo.salida();
  EXPECT_EQ(textos[1].chat_id, "42");
  EXPECT_EQ(textos[1].text, "Confirmado: Ana dijo: \"Vale, ya bajo.\"");

  std::vector<std::string> dicho;
  for (const auto& r : ai.requests("/audio/speech")) dicho.push_back(r.json_body->at("input"));
  // the Telegram reply's audio, then the call and the message spoken at home
  EXPECT_NE(std::find(dicho.begin(), dicho.end(), "Ana, Ana."), dicho.end());
  EXPECT_NE(std::find(dicho.begin(), dicho.end(), "Dijo Ramiro que baje a comer. ¿Me confirmas?"), dicho.end());
  EXPECT_TRUE(ai.rejected().empty());
  EXPECT_EQ(kelo.salida().find(tg.token()), std::string::npos);
}

}  // namespace
}  // namespace kelo::test
