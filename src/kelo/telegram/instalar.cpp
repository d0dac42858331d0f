#include "kelo/telegram/instalar.h"

#include <system_error>
#include <thread>

#include "kelo/core/config.h"
#include "kelo/core/registro.h"
#include "kelo/telegram/bucle.h"
#include "kelo/telegram/envio.h"
#include "kelo/telegram/envio_archivo.h"
#include "kelo/telegram/relay.h"
#include "util/log.h"

namespace kelo::telegram {

void instalar() {
  auto& r = core::registro();
  r.manejar_mensaje_telegram_local = [](const std::string& texto, const core::ContextoPeticion&) {
    return manejar_mensaje_telegram_local(texto);
  };
  r.manejar_envio_archivo = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_envio_archivo(texto, ctx.chat_id);
  };
  r.enviar_telegram_texto = [](const std::string& texto, const std::optional<std::string>& chat_id) {
    enviar_telegram_texto(texto, chat_id);
  };
  r.enviar_telegram_audio_desde_texto = [](const std::string& texto, const std::optional<std::string>& chat_id) {
    auto client = conversation::cliente();
    enviar_telegram_audio_desde_texto(texto, client.get(), chat_id);
  };
  r.iniciar_telegram = [] {
    if (!core::ajustes_telegram().telegram_token) return;
    try {
      std::thread([] { bucle_telegram(conversation::cliente()); }).detach();
    } catch (const std::system_error& e) {
      util::log(std::string("⚠️ No se pudo iniciar el hilo de Telegram: ") + e.what());
    }
  };
}

}  // namespace kelo::telegram
