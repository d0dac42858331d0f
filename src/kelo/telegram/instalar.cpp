#include "kelo/telegram/instalar.h"

#include <memory>
#include <system_error>
#include <thread>

#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/config.h"
#include "kelo/core/habilidades.h"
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
  // The spoken chain's relay and file sending; the Telegram chain runs its own
  // announcement and file sending to the chat the message came from.
  core::registrar_habilidad(
      {.nombre = "aviso_por_nombre",
       .manejar = [](const core::Solicitud& p) { return manejar_mensaje_telegram_local(p.texto); },
       .canales = {core::Canal::local},
       .tema = "Avisos a tus contactos de Telegram",
       .ejemplos = {"dile a Ana que ya llegué"}});
  core::registrar_habilidad(
      {.nombre = "envio_archivo",
       .manejar = [](const core::Solicitud& p) { return manejar_envio_archivo(p.texto, p.ctx.chat_id); },
       .canales = {core::Canal::local},
       .tema = "Enviarte archivos por Telegram",
       .ejemplos = {"envíame la factura de la luz"},
       .etiqueta_voz = "envio archivo"});
  core::instalar_envio_telegram(std::make_shared<BotTelegram>());
}

}  // namespace kelo::telegram
