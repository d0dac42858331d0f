#pragma once
// Hooks through which every subsystem shows text and status (window and MQTT), and the
// input triggers: microphone keys and the Enter key.
#include <string>

namespace kelo::core {

// Shows a text in the window's answer area and publishes it under "response".
void actualizar_ventana_respuesta(const std::string& texto);
// Shows a status word in the window and publishes {"state": ..., "detail": ...} under "status".
void actualizar_estado_kelo(const std::string& estado, const std::string& detalle = "");
// Brings the window to the front.
void mostrar_ventana_respuesta();
// Shows the id of a chat the bot refused, so the owner can allow it.
void actualizar_chat_id_telegram(const std::string& chat_id);

// One press of a microphone key (F8 "docs", F9 "normal", the window's actions).
void procesar_hotkey_mic(const std::string& modo);
// Silences the assistant; true when there was something to silence.
bool _interrumpir_habla_por_hotkey();

// Starts the console reader once per process: an empty line (Enter) starts the
// microphone, a line with text is a typed request.
void iniciar_hilo_mic_por_enter();

}  // namespace kelo::core
