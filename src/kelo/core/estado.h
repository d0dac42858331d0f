#pragma once
// Process-wide state of the assistant: the queues, events and locks through which the
// threads meet the main loop, the conversation histories, the memory and the last
// answer values.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelo/core/puerto_placa.h"
#include "openai/cliente.h"
#include "util/json_archivo.h"
#include "util/rutas_estado.h"
#include "util/sync.h"

namespace kelo::core {

// Turn modes.
inline constexpr const char* MODO_NORMAL = "normal";
inline constexpr const char* MODO_DOCS = "docs";
inline constexpr const char* MODO_DOCS_ONLY = "docs_only";
inline constexpr const char* MODO_AVISO_LOCAL = "aviso_local";

inline constexpr const char* APP_VERSION = "1.0.9";
inline constexpr int UPDATE_CHECK_TIMEOUT_S = 6;

// A request for the main loop: text, with a mode or without one.
struct Peticion {
  std::string texto;
  std::optional<std::string> modo;
};

extern util::ColaSegura<Peticion> ui_input_queue;
extern util::ColaSegura<Peticion> mqtt_input_queue;
extern util::ColaSegura<std::string> ui_port_queue;

extern util::Evento ui_ready_event;
extern util::Evento config_done_event;
extern util::Evento mic_trigger_event;
extern util::Evento mic_listening_event;
extern util::Evento aviso_local_waiting_event;
extern util::Evento aviso_local_trigger_event;
extern util::Evento aviso_local_listening_event;

extern std::mutex mic_mode_override_lock;
extern std::optional<std::string> mic_mode_override;  // guarded by mic_mode_override_lock

extern util::Cerrojo mic_session_lock;
extern util::Cerrojo aviso_local_lock;
// Guards historial_chat, historial_simple and memoria. Recursive, so that a handler
// running inside a Telegram message (which already holds it) may clear the histories.
extern std::recursive_mutex historial_lock;
extern std::recursive_mutex recordatorios_lock;

// Conversation histories (never saved). The models see only their last entries, so each
// keeps at most HISTORIAL_MAX_ENTRADAS, and one entry at most HISTORIAL_MAX_BYTES of text.
extern std::vector<openai::MensajeChat> historial_chat;
extern std::vector<std::pair<std::string, std::string>> historial_simple;  // ("usuario"|"asistente", text)
inline constexpr size_t HISTORIAL_MAX_ENTRADAS = 200;
inline constexpr size_t HISTORIAL_MAX_BYTES = size_t{32} * 1024;
// Appends the request and the answer to both histories and drops their oldest entries
// beyond the limit (historial_lock held).
void anotar_en_historiales(const std::string& pregunta, const std::string& respuesta);
extern util::json memoria;

// Last answer values, guarded by historial_lock.
extern std::string ultima_respuesta_util;
extern std::string ultima_ruta_creada;
extern std::optional<std::string> ultima_pregunta_contenido;

// The board connection, read by every thread that must send "STOP" or speak.
PuertoPlaca serial_conn();
void actualizar_serial_conn(PuertoPlaca ser);

// The cancel signal of the answer being prepared or spoken with the board; absent when
// none. Replaced whole, read from any thread.
std::shared_ptr<util::Evento> tts_cancel_event();
void fijar_tts_cancel_event(std::shared_ptr<util::Evento> ev);

// The document chat model created at start-up (absent before).
std::shared_ptr<const openai::ModeloDocs> llm_docs();
void fijar_llm_docs(std::shared_ptr<const openai::ModeloDocs> m);

// Paths under BASE_DIR (util/rutas_estado.h).
using util::CONFIG_FILE;
using util::MEMORIA_FILE;
using util::RUTA_DOCS;
using util::RUTA_IMAGENES;
using util::RUTA_INDICE_IMAGENES;
using util::RUTA_NOTAS;
using util::RUTA_RECORDATORIOS;

}  // namespace kelo::core
