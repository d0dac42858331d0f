#include "kelo/telegram/aviso_local.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/placa.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/servicios.h"
#include "kelo/telegram/envio.h"
#include "kelo/telegram/relay.h"
#include "util/http.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/regex.h"
#include "util/rutas.h"
#include "util/sync.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace kelo::telegram {

// These are compared with normalised text, so a new entry must be written in the form
// _normalizar_texto gives.
const std::vector<std::string> AVISO_LOCAL_CONFIRMACIONES = {"ok",        "okay",  "de acuerdo", "listo",
                                                             "entendido", "vale",  "claro",      "esta bien",
                                                             "perfecto",  "hecho", "confirmado", "recibido"};

namespace {

// Tried in order on normalised text. The name is lazy and an optional "que" is dropped: "dile a
// ana que baje a comer" gives "ana" and "baje a comer".
const char* const kPatronesAviso[] = {
    R"(\b(?:por favor\s+)?dile a\s+(?P<nombre>[a-z0-9_ ]+?)\s+(?:que\s+)?(?P<mensaje>.+))",
    R"(\b(?:por favor\s+)?avisa(?:le)? a\s+(?P<nombre>[a-z0-9_ ]+?)\s+(?:que\s+)?(?P<mensaje>.+))",
    R"(\b(?:por favor\s+)?comunicate con\s+(?P<nombre>[a-z0-9_ ]+?)\s+y\s+dile\s+(?:que\s+)?(?P<mensaje>.+))",
};

std::atomic<bool> g_en_curso{false};

using Reloj = std::chrono::steady_clock;

// A failed transcription of the answer: the announcement ends and the chat is told.
struct ErrorTranscripcionAviso : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void pausar_musica() { core::otros_reproductores()->pausar_musica_externa(); }
void reanudar_musica() { core::otros_reproductores()->reanudar_musica_externa(); }
void restaurar_volumen() { core::otros_reproductores()->restaurar_volumen(); }
void hablar(const std::string& texto) { core::voz()->hablar_con_boton(texto, core::serial_conn()); }

std::string colapsar(const std::string& s) { return util::trim(util::re::sub(R"(\s+)", " ", s)); }

}  // namespace

TiemposAvisoLocal& tiempos_aviso_local() {
  static TiemposAvisoLocal t;
  return t;
}

bool aviso_local_en_curso() { return g_en_curso.load(); }

// The search is not anchored, so words before the order are allowed, and DOTALL lets the message
// run over line breaks. Both parts come from the normalised text, not from what the user typed.
std::optional<std::pair<std::string, std::string>> _extraer_comando_aviso_local(const std::string& texto_original) {
  std::string t = util::_normalizar_texto(texto_original);
  for (const char* p : kPatronesAviso) {
    if (auto m = util::re::search(p, t, util::Regex::DOTALL))
      return std::make_pair(colapsar(m->group("nombre")), util::trim(m->group("mensaje")));
  }
  return std::nullopt;
}

bool _es_confirmacion_aviso_local(const std::string& texto) {
  std::string t = util::_normalizar_texto(texto);
  for (const auto& c : AVISO_LOCAL_CONFIRMACIONES)
    if (util::contiene(t, c)) return true;
  return false;
}

// The Telegram chain calls this with historial_lock already held, which works because the mutex is
// recursive. A missing, non-text or blank name gives the fallback.
std::string _nombre_dueno_aviso() {
  std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
  const auto& m = core::memoria;
  if (m.is_object() && m.contains("personal") && m["personal"].is_object() && m["personal"].contains("nombre") &&
      m["personal"]["nombre"].is_string()) {
    std::string n = util::trim(m["personal"]["nombre"].get<std::string>());
    if (!n.empty()) return n;
  }
  return "Ramiro";
}

bool _esperar_disparo_aviso_local(double timeout_s) {
  // Cleared before the waiting flag goes up, so a press from before this call does not count as an
  // answer.
  core::aviso_local_trigger_event.clear();
  core::aviso_local_waiting_event.set();
  bool ok = core::aviso_local_trigger_event.wait_s(timeout_s, util::token_parada());
  core::aviso_local_waiting_event.clear();
  // A program stop is reported like a timeout, even if a press came at the same moment.
  return ok && !util::parada_pedida();
}

std::optional<std::string> _escuchar_respuesta_aviso_local(const std::optional<std::string>& chat_id_in) {
  auto grab = core::grabacion();
  core::aviso_local_listening_event.set();
  grab->iniciar_ciclo_grabacion();
  core::actualizar_estado_kelo("escuchando");

  bool grabado = false;
  {
    // Whatever happens, the main loop must not stay idle.
    struct Limpiar {
      ~Limpiar() { core::aviso_local_listening_event.clear(); }
    } limpiar;
    auto ser = core::serial_conn();
    auto parar = std::make_shared<util::Evento>();
    auto terminado = std::make_shared<util::Evento>();
    bool con_monitor = false;
    if (ser) {
      core::placa()->limpiar(ser);
      con_monitor =
          core::lanzar_hilo("monitor del aviso", [placa = core::placa(), ser, parar, terminado](std::stop_token) {
            placa->monitorear_boton_mientras_graba(ser, parar, 0.1);
            terminado->set();
          }) != nullptr;
    }
    try {
      grabado = grab->grabar_audio();
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error grabando la respuesta del aviso: ") + e.what());
      grabado = false;
    }
    parar->set();
    if (con_monitor) terminado->wait_s(tiempos_aviso_local().espera_monitor_s);
    core::actualizar_estado_kelo("pensando");
  }

  if (!grabado) {
    restaurar_volumen();
    std::string err = grab->obtener_ultimo_error_audio();
    if (err == "no_mic")
      enviar_telegram_texto("No hay micrófono conectado. No pude escuchar la respuesta.", chat_id_in);
    else
      enviar_telegram_texto("No pude grabar el audio del micrófono.", chat_id_in);
    grab->limpiar_error_audio();
    core::actualizar_estado_kelo("inactivo");
    return std::nullopt;
  }

  std::string texto;
  try {
    texto = grab->transcribir_audio();
  } catch (const std::exception& e) {
    restaurar_volumen();
    core::actualizar_estado_kelo("inactivo");
    throw ErrorTranscripcionAviso(util::redactar(e.what()));
  }
  restaurar_volumen();
  core::actualizar_estado_kelo("inactivo");
  return util::trim(texto);
}

std::optional<std::string> _esperar_y_escuchar_aviso_local(const std::optional<std::string>& chat_id_in,
                                                           double timeout_s) {
  // An empty string means nobody pressed, and the caller may try again; an absent value means the
  // announcement must end.
  if (!_esperar_disparo_aviso_local(timeout_s)) return std::string();
  return _escuchar_respuesta_aviso_local(chat_id_in);
}

void _aviso_local_worker(const std::string& nombre, const std::string& mensaje,
                         const std::optional<std::string>& chat_id_in, const std::string& dueno) {
  const TiemposAvisoLocal t = tiempos_aviso_local();
  std::string nombre_tts = _nombre_para_voz(nombre);
  if (nombre_tts.empty()) nombre_tts = "la persona";
  std::string msg = util::trim(mensaje);
  while (!msg.empty() && msg.back() == '.') msg.pop_back();
  const auto inicio = Reloj::now();
  auto transcurrido = [&] { return std::chrono::duration<double>(Reloj::now() - inicio).count(); };

  bool mic_tomado = false;
  struct Liberar {
    bool& mic;
    ~Liberar() {
      if (mic) core::mic_session_lock.unlock();
      g_en_curso = false;
      core::aviso_local_lock.unlock();
    }
  } liberar{mic_tomado};

  try {
    core::mic_session_lock.lock();
    mic_tomado = true;

    bool contesto = false;
    while (transcurrido() < t.max_espera_s && !util::parada_pedida()) {
      pausar_musica();
      core::voz()->tocar_timbre();
      std::string llamada = nombre_tts + ", " + nombre_tts + ".";
      core::actualizar_ventana_respuesta(llamada);
      try {
        hablar(llamada);
      } catch (const std::exception& e) {
        util::log("⚠️ Error llamando a " + nombre_tts + ": " + e.what());
      }
      double restante = t.max_espera_s - transcurrido();
      if (restante <= 0) {
        reanudar_musica();
        break;
      }
      auto r = _esperar_y_escuchar_aviso_local(chat_id_in, std::min(t.repetir_s, restante));
      if (!r) {
        reanudar_musica();
        return;
      }
      if (!r->empty()) {
        contesto = true;
        break;
      }
      reanudar_musica();
      if (transcurrido() + t.repetir_s >= t.max_espera_s) break;
      if (util::dormir_o_parar(t.repetir_s)) return;  // the program is stopping
    }

    if (contesto) {
      while (transcurrido() < t.max_espera_s && !util::parada_pedida()) {
        pausar_musica();
        std::string aviso = "Dijo " + dueno + " que " + msg + ". ¿Me confirmas?";
        core::actualizar_ventana_respuesta(aviso);
        try {
          hablar(aviso);
        } catch (const std::exception& e) {
          util::log(std::string("⚠️ Error diciendo el aviso: ") + e.what());
        }
        double restante = t.max_espera_s - transcurrido();
        if (restante <= 0) {
          reanudar_musica();
          break;
        }
        auto r = _esperar_y_escuchar_aviso_local(chat_id_in, std::min(t.repetir_s, restante));
        reanudar_musica();
        if (!r) return;
        if (!r->empty()) {
          if (_es_confirmacion_aviso_local(*r))
            enviar_telegram_texto("Confirmado: " + nombre_tts + " dijo: \"" + *r + "\"", chat_id_in);
          else
            enviar_telegram_texto(nombre_tts + " respondió: \"" + *r + "\"", chat_id_in);
          return;
        }
        if (transcurrido() + t.repetir_s >= t.max_espera_s) break;
        if (util::dormir_o_parar(t.repetir_s)) return;
      }
    }
    if (util::parada_pedida()) return;
    enviar_telegram_texto("No hubo respuesta de " + nombre_tts + " en 5 minutos.", chat_id_in);
  } catch (const ErrorTranscripcionAviso& e) {
    util::log(std::string("⚠️ Error transcribiendo la respuesta del aviso: ") + e.what());
    reanudar_musica();
    enviar_telegram_texto(
        "No pude entender la respuesta de " + nombre_tts + " porque falló la transcripción. El aviso terminó.",
        chat_id_in);
  } catch (const std::exception& e) {
    util::log(util::redactar(std::string("⚠️ Error en el aviso local: ") + e.what()));
    reanudar_musica();
    enviar_telegram_texto("El aviso a " + nombre_tts + " terminó por un error.", chat_id_in);
  }
}

// Absent lets the chain try its next step. The name and message are checked before the lock is
// taken, so those early replies have nothing to release.
std::optional<std::string> manejar_aviso_local_telegram(const std::string& texto_original,
                                                        const std::optional<std::string>& chat_id_in) {
  auto cmd = _extraer_comando_aviso_local(texto_original);
  if (!cmd) return std::nullopt;
  const std::string nombre = cmd->first;
  const std::string mensaje = cmd->second;
  std::string nombre_tts = _nombre_para_voz(nombre);
  if (nombre_tts.empty()) return std::string("Dime a quién debo avisar.");
  if (util::trim(mensaje).empty()) return "Dime qué debo decirle a " + nombre_tts + ".";
  // Does not wait, because the caller holds the history lock and a running announcement can take
  // minutes.
  if (!core::aviso_local_lock.try_lock()) return std::string("Ya hay un aviso en curso. Espera a que termine.");
  g_en_curso = true;
  // Read here so the worker needs no access to the shared memory. The thread captures copies
  // because it outlives this call.
  std::string dueno = _nombre_dueno_aviso();
  auto worker = core::lanzar_hilo("aviso local", [nombre, mensaje, chat_id_in, dueno](std::stop_token) {
    _aviso_local_worker(nombre, mensaje, chat_id_in, dueno);
  });
  if (!worker) {
    // No worker exists to release these, so they are undone by hand.
    g_en_curso = false;
    core::aviso_local_lock.unlock();
    return std::string("No pude iniciar el aviso. Intenta de nuevo.");
  }
  return "Ok. Avisando a " + nombre_tts + ". Esperaré hasta 5 minutos.";
}

}  // namespace kelo::telegram
