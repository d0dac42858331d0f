/*
 * Connects Telegram to the core: instalar() sets two handler functions that pass requests to the
 * relay and the file sender, then registers one shared BotTelegram as the sending capability. Its
 * text and audio methods forward to the free functions of the same name, and iniciar_telegram runs
 * the bot loop on a thread launched by the core.
 */
#include "kelo/telegram/instalar.h"

#include <memory>
#include <system_error>
#include <thread>

#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/config.h"
#include "kelo/core/manejadores.h"
#include "kelo/core/servicios.h"
#include "kelo/telegram/bucle.h"
#include "kelo/telegram/envio.h"
#include "kelo/telegram/envio_archivo.h"
#include "kelo/telegram/relay.h"
#include "util/log.h"

namespace kelo::telegram {

namespace {

class BotTelegram : public core::EnvioTelegram {
 public:
  void enviar_telegram_texto(const std::string& texto, const std::optional<std::string>& chat_id) override {
    telegram::enviar_telegram_texto(texto, chat_id);
  }
  void enviar_telegram_audio_desde_texto(const std::string& texto, const std::optional<std::string>& chat_id) override {
    auto client = conversation::cliente();
    telegram::enviar_telegram_audio_desde_texto(texto, client.get(), chat_id);
  }
  void iniciar_telegram() override {
    // Without a token it returns before a thread is launched.
    if (!core::ajustes_telegram().telegram_token) return;
    core::lanzar_hilo("Telegram", [](std::stop_token parar) {
      OpcionesBucle op;
      // The stop token is copied into the lambda, and pauses go through esperar_parada, so the
      // loop can notice a stop between rounds and while it sleeps.
      op.continuar = [parar] { return !parar.stop_requested(); };
      op.dormir = [](double s) { core::esperar_parada(s); };
      bucle_telegram(conversation::cliente(), op);
    });
  }
};

}  // namespace

void instalar() {
  auto& m = core::manejadores();
  m.manejar_mensaje_telegram_local = [](const std::string& texto, const core::ContextoPeticion&) {
    return manejar_mensaje_telegram_local(texto);
  };
  m.manejar_envio_archivo = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_envio_archivo(texto, ctx.chat_id);
  };
  core::instalar_envio_telegram(std::make_shared<BotTelegram>());
}

}  // namespace kelo::telegram
