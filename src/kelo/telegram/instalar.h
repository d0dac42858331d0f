#pragma once
// Plugs the Telegram subsystem into the core registry.
namespace kelo::telegram {

// Fills manejar_mensaje_telegram_local, manejar_envio_archivo, iniciar_telegram,
// enviar_telegram_texto and enviar_telegram_audio_desde_texto.
void instalar();

}  // namespace kelo::telegram
