#pragma once
// The local handlers that the request chains try before the answer step. Each subsystem
// fills its own handlers once at start-up; an empty one counts as a handler that never
// takes a request.
#include <functional>
#include <optional>
#include <string>

namespace kelo::core {

// Who asked: a chat id when the request came from Telegram, absent for voice, window,
// keyboard and MQTT requests.
struct ContextoPeticion {
  std::optional<std::string> chat_id;
};

// A local handler: the reply text, or absent when the request is not its own.
using Manejador = std::function<std::optional<std::string>(const std::string& texto, const ContextoPeticion& ctx)>;

struct Manejadores {
  Manejador manejar_mensaje_telegram_local;
  Manejador manejar_comando_fecha;
  Manejador manejar_admin_recordatorios;
  Manejador manejar_confirmacion_recordatorio;
  Manejador manejar_comando_recordatorio;
  Manejador manejar_comando_dispositivo_wifi;
  Manejador manejar_comando_nota_simple;
  Manejador manejar_comando_nota_inteligente;
  Manejador manejar_envio_archivo;
};

// The installed handlers (part of the registry).
Manejadores& manejadores();

// Calls a handler; absent when it is empty.
std::optional<std::string> llamar(const Manejador& m, const std::string& texto, const ContextoPeticion& ctx = {});

}  // namespace kelo::core
