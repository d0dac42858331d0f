// A local announcement through the real binary: a Telegram user writes "dile a Ana que
// baje a comer"; the house calls Ana on the (virtual) sound card, a press of the
// simulated button board answers, the virtual microphone speaks the answer, and the chat
// receives the confirmation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/placa_simulada.h"
#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {
using namespace std::chrono_literals;

// The Telegram and OpenAI fakes; no MQTT.
class AvisoLocalE2E : public PruebaE2E {
 protected:
  AvisoLocalE2E() : PruebaE2E({.broker = false, .telegram = true}) {}
};

TEST_F(AvisoLocalE2E, BotonYMicrofonoContestanYElChatRecibeLaConfirmacion) {
  CarpetaTemporal tmp("kelo-aviso-e2e");
  std::string error;
  std::string voz = voz_espeak_raw16k("vale, ya bajo", 6.0, &error);
  ASSERT_FALSE(voz.empty()) << error;
  AlsaVirtual alsa(tmp.ruta() / "alsa", voz);
  PlacaSimulada placa;

  OpcionesKelo op = opciones();
  (*op.config)["TELEGRAM_CHAT_ID"] = "42";
  op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
  op.entorno["KELO_SERIAL_EXTRA_PORTS"] = placa.entrada_puertos_extra();
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("📲 Hilo de Telegram iniciado. Puedes hablar con KELO desde tu bot.", 60))
      << kelo.salida();

  ai_.push_transcription("Sí, dime.");
  ai_.push_transcription("Vale, ya bajo.");
  tg_.push_text(42, "dile a Ana que baje a comer");

  // The announcement is acknowledged to the chat at once.
  auto acuse = esperar_envios("sendMessage", 1, 30s);
  ASSERT_FALSE(acuse.empty()) << kelo.salida();
  EXPECT_EQ(acuse[0].text, "Ok. Avisando a Ana. Esperaré hasta 5 minutos.");

  // Somebody at home presses the button after each call until the answer was heard.
  for (size_t respuestas = 1; respuestas <= 2; ++respuestas) {
    auto fin = std::chrono::steady_clock::now() + 60s;
    while (ai_.requests("/audio/transcriptions").size() < respuestas && std::chrono::steady_clock::now() < fin) {
      std::this_thread::sleep_for(1500ms);
      if (ai_.requests("/audio/transcriptions").size() < respuestas) placa.pulsar("BTN_N");
    }
    ASSERT_GE(ai_.requests("/audio/transcriptions").size(), respuestas) << kelo.salida();
  }

  auto textos = esperar_envios("sendMessage", 2, 30s);
  ASSERT_EQ(textos.size(), 2u) << kelo.salida();
  EXPECT_EQ(textos[1].chat_id, "42");
  EXPECT_EQ(textos[1].text, "Confirmado: Ana dijo: \"Vale, ya bajo.\"");

  std::vector<std::string> dicho;
  for (const auto& r : ai_.requests("/audio/speech")) dicho.push_back(r.json_body->at("input"));
  // the Telegram reply's audio, then the call and the message spoken at home
  EXPECT_NE(std::find(dicho.begin(), dicho.end(), "Ana, Ana."), dicho.end());
  EXPECT_NE(std::find(dicho.begin(), dicho.end(), "Dijo Ramiro que baje a comer. ¿Me confirmas?"), dicho.end());
  EXPECT_TRUE(ai_.rejected().empty());
  EXPECT_EQ(kelo.salida().find(tg_.token()), std::string::npos);
}

}  // namespace
}  // namespace kelo::test
