#pragma once
// A test fixture with the Telegram and OpenAI fakes on loopback, a private BASE_DIR, an
// empty registry and the console lines. No console line may show the bot token, and the
// OpenAI fake must accept every request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fakes/fake_openai.h"
#include "fakes/fake_telegram.h"
#include "kelo/conversation/memoria.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/estado.h"
#include "kelo/core/registro.h"
#include "kelo/telegram/envio.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"
#include "support/estado_global.h"
#include "unit/telegram/comun.h"
#include "unit/telegram/medios.h"
#include "util/rutas.h"

namespace kelo::test_tg {

class ConServicios : public ::testing::Test {
 protected:
  test::EstadoGlobalGuardado estado_;      // everything below comes back after the test
  test::CarpetaDeTrabajo base{"kelo-tg"};  // BASE_DIR and the working folder (the reply MP3 goes there)
  test::Consola consola;
  fakes::FakeTelegram tg;
  fakes::FakeOpenAI ai;
  std::shared_ptr<const conversation::ClienteOpenAI> client;

  void SetUp() override {
    test::reiniciar_estado_global();
    util::fijar_base_dir(base.ruta());
    tg.start();
    ai.start();
    ::setenv("KELO_TELEGRAM_API_URL", tg.base_url().c_str(), 1);
    ::setenv("OPENAI_BASE_URL", ai.base_url().c_str(), 1);
    ajustes(tg.token(), "", "42");
    client = std::make_shared<conversation::ClienteOpenAI>(ai.api_key(), ai.base_url());
    conversation::fijar_cliente(client);
    telegram::_consumir_telegram_audio_error();
  }
  void TearDown() override {
    for (const auto& l : consola.lineas()) EXPECT_EQ(l.find(tg.token()), std::string::npos) << l;
    for (const auto& r : ai.rejected()) ADD_FAILURE() << "OpenAI fake rejected " << r.path << ": " << r.error;
  }

  std::vector<std::string> textos_enviados(const std::string& chat = "") const {
    std::vector<std::string> out;
    for (const auto& m : tg.sent("sendMessage"))
      if (chat.empty() || m.chat_id == chat) out.push_back(m.text);
    return out;
  }
  // Files left in the working folder by the audio replies.
  std::vector<std::string> mp3_temporales() const {
    std::vector<std::string> out;
    for (const auto& n : archivos_en(base.ruta()))
      if (n.rfind("kelo_telegram_", 0) == 0) out.push_back(n);
    return out;
  }
};

}  // namespace kelo::test_tg
