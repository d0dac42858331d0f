/*
 * Saves, blanks and restores the process-wide state of the core, conversation and util libraries
 * around a test. The guard's constructor copies the values into a heap-held Copia, and its
 * destructor writes them back in reverse order. The events and the microphone mode override are
 * not saved, only lowered at both ends. PruebaAislada has the guard as its first member, so the
 * copy is taken before the reset and put back after the console and the folder have gone.
 */
#include "support/estado_global.h"

#include <optional>
#include <utility>
#include <vector>

#include "kelo/conversation/instalar.h"
#include "kelo/conversation/memoria.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/memoria_diferida.h"
#include "kelo/core/registro.h"
#include "kelo/respuesta/servicio.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::test {
namespace fs = std::filesystem;

namespace {

// A configuration record that gives back these Telegram settings.
util::json config_de(const core::AjustesTelegram& a) {
  // Starting from the default record leaves the other settings at their defaults; an absent token
  // or chat id becomes an empty string.
  util::json c = core::config_por_defecto();
  c["TELEGRAM_TOKEN"] = a.telegram_token.value_or("");
  c["TELEGRAM_CHAT_ID"] = a.telegram_chat_id.value_or("");
  std::string ids;
  // The comma goes in only once `ids` has text: "12" and "34" give "12,34", and no ids give "".
  for (const auto& id : a.telegram_allowed_chat_ids) ids += (ids.empty() ? "" : ",") + id;
  c["TELEGRAM_ALLOWED_CHAT_IDS"] = ids;
  c["TELEGRAM_NAME_MAP"] = util::json(a.telegram_name_map);
  return c;
}

// The turn's signals (a microphone request, a recording under way, a local announcement
// waiting for its press, the configuration saved) are down when a test starts and when it ends.
void bajar_senales() {
  for (util::Evento* e : {&core::mic_trigger_event, &core::mic_listening_event, &core::aviso_local_waiting_event,
                          &core::aviso_local_trigger_event, &core::config_done_event})
    e->clear();
  // The override has its own lock, and it ends up empty whatever it held before.
  std::lock_guard<std::mutex> lk(core::mic_mode_override_lock);
  core::mic_mode_override.reset();
}

}  // namespace

// The header only declares this type, so the guard's constructor and destructor stay below it: the
// unique_ptr needs the full type to delete the copy.
struct EstadoGlobalGuardado::Copia {
  core::Registro registro;
  std::vector<conversation::MensajeChat> historial_chat;
  core::HistorialSimple historial_simple;
  util::json memoria;
  std::string ultima_respuesta_util;
  std::string ultima_ruta_creada;
  std::optional<std::string> ultima_pregunta_contenido;
  core::AjustesTelegram telegram;
  std::shared_ptr<const conversation::ClienteOpenAI> cliente;
  core::PuertoPlaca serie;
  std::shared_ptr<util::Evento> cancelar_voz;
  fs::path base;
  std::function<void(const std::string&)> observador;
};

EstadoGlobalGuardado::EstadoGlobalGuardado() : copia_(std::make_unique<Copia>()) {
  Copia& c = *copia_;
  c.registro = core::registro();
  {
    // One hold covers all six values, so the copy cannot mix states from before and after a change
    // made under this lock.
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    c.historial_chat = core::historial_chat;
    c.historial_simple = core::historial_simple;
    c.memoria = core::memoria;
    c.ultima_respuesta_util = core::ultima_respuesta_util;
    c.ultima_ruta_creada = core::ultima_ruta_creada;
    c.ultima_pregunta_contenido = core::ultima_pregunta_contenido;
  }
  c.telegram = core::ajustes_telegram();
  c.cliente = conversation::cliente();
  c.serie = core::serial_conn();
  c.cancelar_voz = core::tts_cancel_event();
  c.base = util::BASE_DIR();
  // Read by swapping it out and straight back in.
  c.observador = util::fijar_observador_log({});
  util::fijar_observador_log(c.observador);
  bajar_senales();
}

EstadoGlobalGuardado::~EstadoGlobalGuardado() {
  // A memory update the test started ends before the memory is put back.
  core::esperar_memoria_al_dia();
  bajar_senales();
  Copia& c = *copia_;
  util::fijar_observador_log(std::move(c.observador));
  util::fijar_base_dir(c.base);
  core::fijar_tts_cancel_event(std::move(c.cancelar_voz));
  core::actualizar_serial_conn(std::move(c.serie));
  conversation::fijar_cliente(std::move(c.cliente));
  // The saved settings go back as a configuration record, through the same call the reset uses.
  core::actualizar_ajustes_telegram_desde_config(config_de(c.telegram));
  {
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    core::historial_chat = std::move(c.historial_chat);
    core::historial_simple = std::move(c.historial_simple);
    core::memoria = std::move(c.memoria);
    core::ultima_respuesta_util = std::move(c.ultima_respuesta_util);
    core::ultima_ruta_creada = std::move(c.ultima_ruta_creada);
    core::ultima_pregunta_contenido = std::move(c.ultima_pregunta_contenido);
  }
  // The registry goes back last, so the steps above still run with the test's own registry in
  // place.
  core::registro() = std::move(c.registro);
}

void reiniciar_estado_global() {
  // The blank registry comes first, because assigning it after the two instalar() calls would wipe
  // what they register.
  core::registro() = core::Registro{};
  conversation::instalar();  // the real memory file, as in the program
  respuesta::instalar();     // the real answer service, as in the program
  {
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    core::historial_chat.clear();
    core::historial_simple.clear();
    core::memoria = conversation::memoria_por_defecto();
    core::ultima_respuesta_util.clear();
    core::ultima_ruta_creada.clear();
    core::ultima_pregunta_contenido.reset();
  }
  core::actualizar_ajustes_telegram_desde_config(util::json::object());
  conversation::fijar_cliente(nullptr);
  core::actualizar_serial_conn(nullptr);
  core::fijar_tts_cancel_event(nullptr);
  bajar_senales();
}

// `consola_` already exists when this body runs, so lines logged during the reset are collected
// too.
PruebaAislada::PruebaAislada(const std::string& prefijo) : base_(prefijo) {
  reiniciar_estado_global();
  util::fijar_base_dir(base_.ruta());
}

}  // namespace kelo::test
