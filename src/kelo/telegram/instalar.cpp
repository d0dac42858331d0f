#include "kelo/telegram/instalar.h"

#include "kelo/core/config.h"
#include "kelo/core/registro.h"
#include "kelo/core/servicios.h"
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
    core::lanzar_hilo("Telegram", [](std::stop_token parar) {
      OpcionesBucle op;
      op.continuar = [parar] { return !parar.stop_requested(); };
      op.dormir = [](double s) { core::esperar_parada(s); };
      bucle_telegram(conversation::cliente(), op);
    });
  };
}

}  // namespace kelo::telegram
