#include "kelo/core/estado.h"

#include "kelo/core/despertador.h"
#include "util/rutas.h"

namespace kelo::core {

util::ColaSegura<Peticion> ui_input_queue;
util::ColaSegura<Peticion> mqtt_input_queue;
util::ColaSegura<std::string> ui_port_queue;

util::Evento ui_ready_event;
util::Evento config_done_event;
util::Evento mic_trigger_event;
util::Evento mic_listening_event;
util::Evento aviso_local_waiting_event;
util::Evento aviso_local_trigger_event;
util::Evento aviso_local_listening_event;

namespace {
// The sources of the main loop ring its wake-up (set here, before any other thread runs).
const bool g_fuentes_del_bucle = [] {
  // These objects are defined above in the same file, so they are already constructed when this
  // initialiser runs. The wake-up is created by the first call to despertador_bucle, whatever the
  // order of other static objects. A new source for the loop must be added here, or its changes
  // will not end the loop's wait.
  auto sonar = [] { despertador_bucle().despertar(); };
  ui_input_queue.al_cambiar(sonar);
  mqtt_input_queue.al_cambiar(sonar);
  ui_port_queue.al_cambiar(sonar);
  mic_trigger_event.al_cambiar(sonar);
  aviso_local_listening_event.al_cambiar(sonar);
  return true;
}();
}  // namespace

std::mutex mic_mode_override_lock;
std::optional<std::string> mic_mode_override;

util::Cerrojo mic_session_lock;
util::Cerrojo aviso_local_lock;
std::recursive_mutex historial_lock;
std::recursive_mutex recordatorios_lock;

std::vector<openai::MensajeChat> historial_chat;
std::vector<std::pair<std::string, std::string>> historial_simple;
util::json memoria = util::json::object();

std::string ultima_respuesta_util;
std::string ultima_ruta_creada;
std::optional<std::string> ultima_pregunta_contenido;

namespace {

// At most `limite` bytes of `texto`, never cutting a UTF-8 character in two.
std::string recortado(const std::string& texto, size_t limite) {
  if (texto.size() <= limite) return texto;
  // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With a limit of 4,
  // "abcé" has 5 bytes and byte 4 is the second half of "é", so the cut moves to 3 and leaves
  // "abc".
  size_t fin = limite;
  while (fin > 0 && (static_cast<unsigned char>(texto[fin]) & 0xC0) == 0x80) --fin;
  return texto.substr(0, fin);
}

// Erases from the front, where the oldest entries are: 202 entries lose the first 2, and a history
// at or below the limit is left alone.
template <typename T>
void acotar(std::vector<T>& historial) {
  if (historial.size() > HISTORIAL_MAX_ENTRADAS)
    historial.erase(historial.begin(), historial.end() - static_cast<std::ptrdiff_t>(HISTORIAL_MAX_ENTRADAS));
}

}  // namespace

// Each call adds two entries to each history, so the limit of 200 holds 100 exchanges. Both
// histories get the same shortened texts and stay in step.
void anotar_en_historiales(const std::string& pregunta, const std::string& respuesta) {
  const std::string p = recortado(pregunta, HISTORIAL_MAX_BYTES);
  const std::string r = recortado(respuesta, HISTORIAL_MAX_BYTES);
  historial_chat.push_back({"user", p});
  historial_chat.push_back({"assistant", r});
  historial_simple.emplace_back("usuario", p);
  historial_simple.emplace_back("asistente", r);
  acotar(historial_chat);
  acotar(historial_simple);
}

namespace {
std::mutex g_mtx;
PuertoPlaca g_serial;
std::shared_ptr<util::Evento> g_cancel;
std::shared_ptr<const openai::ModeloDocs> g_llm_docs;
}  // namespace

PuertoPlaca serial_conn() {
  std::lock_guard<std::mutex> lk(g_mtx);
  return g_serial;
}
void actualizar_serial_conn(PuertoPlaca ser) {
  std::lock_guard<std::mutex> lk(g_mtx);
  g_serial = std::move(ser);
}
std::shared_ptr<util::Evento> tts_cancel_event() {
  std::lock_guard<std::mutex> lk(g_mtx);
  return g_cancel;
}
void fijar_tts_cancel_event(std::shared_ptr<util::Evento> ev) {
  std::lock_guard<std::mutex> lk(g_mtx);
  g_cancel = std::move(ev);
}
std::shared_ptr<const openai::ModeloDocs> llm_docs() {
  std::lock_guard<std::mutex> lk(g_mtx);
  return g_llm_docs;
}
void fijar_llm_docs(std::shared_ptr<const openai::ModeloDocs> m) {
  std::lock_guard<std::mutex> lk(g_mtx);
  g_llm_docs = std::move(m);
}

}  // namespace kelo::core
