#pragma once
// Hooks through which every subsystem shows text and status (window and MQTT), and the
// input triggers: microphone keys and the Enter key.
#include <string>

namespace kelo::core {

// Shows a text in the window's answer area and publishes it under "response".
void actualizar_ventana_respuesta(const std::string& texto);
// The same, with a line under the answer in the window only (the published answer is
// the text alone); no line when `pie` is empty.
void actualizar_ventana_respuesta(const std::string& texto, const std::string& pie);
// Shows an answer still arriving in the window only (it is published once complete).
void mostrar_respuesta_en_curso(const std::string& texto);
// What a spoken turn heard (already cut by acotar_entrada): published under "transcript"
// (not retained) and shown in the window as "Has dicho: ..." at once and above every
// answer this thread shows until olvidar_transcripcion().
void mostrar_transcripcion(const std::string& texto);
void olvidar_transcripcion();

// A typed line or a transcription as the program takes it: without control characters
// (newline and tab stay) and cut to 64 KiB, with a console line when it was longer.
std::string acotar_entrada(const std::string& texto);
// Shows a status word in the window and publishes {"state": ..., "detail": ...} under "status".
void actualizar_estado_kelo(const std::string& estado, const std::string& detalle = "");
// Shows `detalle` beside the current status word (window and MQTT), which stays as it
// is: the progress of a long task such as an index build, which later status words keep
// beside them until "" clears it.
void actualizar_detalle_estado(const std::string& detalle);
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
