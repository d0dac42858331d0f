#pragma once
// Installs the Telegram subsystem into the core.
namespace kelo::telegram {

// Installs manejar_mensaje_telegram_local and manejar_envio_archivo among the local
// handlers, and the Telegram sending capability (messages and the bot thread).
void instalar();

}  // namespace kelo::telegram
