#include "kelo/reminders/recordatorios.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/servicios.h"
#include "util/hex.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::reminders {

namespace re = util::re;
using util::json;

// Never destroyed: the scheduler thread may still be running while the process exits.
std::vector<util::json>& recordatorios = *new std::vector<util::json>();

namespace {

// Indexed by PartesMomento::weekday and by the stored `weekday`, so the order must stay Monday = 0
// to Sunday = 6.
constexpr std::array<const char*, 7> NOMBRES_DIAS{"lunes",   "martes", "miércoles", "jueves",
                                                  "viernes", "sábado", "domingo"};
// Indexed by month - 1.
constexpr std::array<const char*, 12> NOMBRES_MESES{"enero",      "febrero", "marzo",     "abril",
                                                    "mayo",       "junio",   "julio",     "agosto",
                                                    "septiembre", "octubre", "noviembre", "diciembre"};
// Stored as the text when a request leaves no message, and used again when a record whose text is
// empty is announced.
constexpr const char* MENSAJE_VACIO = "tienes un recordatorio.";

// What starts a reminder, on the unfolded request: "recuérdame" and its forms anywhere,
// "recuérdamelo", "avísame", "no me dejes olvidar", "pon/crea/apúntame un recordatorio",
// and "agenda" used as an order (at the start, after a pause or "por favor"), not the
// noun of "¿qué hay en mi agenda?" nor the start of a question ("agenda, ¿qué tengo
// mañana?").
constexpr const char* DISPARADOR_RECORDATORIO =
    R"(\b(?P<lo>recuérdamelo|recuerdamelo|recórdamelo|recordamelo|avísamelo|avisamelo)\b)"
    R"(|\b(?:recuérdame|recuerdame|recórdame|recordame|avísame|avisame)\b)"
    R"(|\bno\s+me\s+dejes\s+olvidar(?:me)?\b)"
    R"(|\b(?:pon|ponme|crea|créame|creame|apunta|apúntame|apuntame|añade|añádeme|agrega|agrégame|programa|)"
    R"(prográmame|hazme|mete|méteme)\s+(?:un|otro)\s+(?:nuevo\s+)?recordatorio\b)"
    R"(|(?P<agenda>(?:^|[,.;:!¡]|\bpor\s+favor)\s*agenda\b(?!\s*[,.;:¿?])))";

// A question: marked as one, or opening with a question word.
bool _es_pregunta(const std::string& t_norm) {
  if (util::contiene(t_norm, "?") || util::contiene(t_norm, "¿")) return true;
  return re::search(R"(^\W*(?:y\s+)?(?:que|como|cual|cuales|cuando|donde|adonde|por\s+que|cuanto|cuanta|cuantos|)"
                    R"(cuantas|quien|quienes)\b)",
                    t_norm)
      .has_value();
}

// Folded, with the punctuation turned into blanks and what only addresses Kelo or
// asks politely taken off both ends ("Kelo, ¿qué tengo mañana?" -> "que tengo manana").
std::string _nucleo(const std::string& texto_original) {
  std::string t = util::_normalizar_texto(texto_original);
  t = re::sub(R"([^\w/]+)", " ", t);
  t = util::trim(re::sub(R"(\s+)", " ", t));
  static const std::string RELLENO = R"((?:kelo|oye|hola|buenas|buenos\s+dias|por\s+favor|a\s+ver|dime|y|agenda))";
  for (int i = 0; i < 4; ++i) {
    std::string antes = t;
    t = util::trim(re::sub("^" + RELLENO + R"(\b)", "", t));
    t = util::trim(re::sub(R"(\b)" + RELLENO + "$", "", t));
    if (t == antes) break;
  }
  return t;
}

// A ringing reminder is confirmed by a short reply that holds a confirming word, or one
// that begins with it ("ya lo hice, gracias por avisar"); a question never confirms
// ("¿ya ha llegado el cartero?").
bool _es_confirmacion(const std::string& texto_original) {
  const std::string t_norm = util::_normalizar_texto(texto_original);
  if (_es_pregunta(t_norm)) return false;
  static const std::string PALABRA = R"((?:ok|okay|vale|listo|gracias|entendido|confirmado|ya|hecho|perfecto|)"
                                     R"(de\s+acuerdo))";
  const std::string nucleo = _nucleo(texto_original);
  if (!re::search(R"(\b)" + PALABRA + R"(\b)", nucleo)) return false;
  return util::dividir_espacios(nucleo).size() <= 4 || re::search("^" + PALABRA + R"(\b)", nucleo).has_value();
}

// Field readers that tolerate hand-edited files: a missing or odd value never throws.
std::string _campo_texto(const json& r, const char* clave) {
  if (!r.is_object()) return "";
  auto it = r.find(clave);
  if (it == r.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A number becomes its digits, so a chat_id edited to 12345 without quotes still equals the
  // "12345" of a request.
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  if (it->is_number_float()) return util::repr_float(it->get<double>());
  return util::dump_python(*it);
}

// Missing, null, false, zero and empty values are false. A non-empty string is true whatever it
// says, so a `done` of "false" counts as done.
bool _campo_verdadero(const json& r, const char* clave) {
  if (!r.is_object()) return false;
  auto it = r.find(clave);
  if (it == r.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<long long>() != 0;
  if (it->is_number_unsigned()) return it->get<unsigned long long>() != 0;
  if (it->is_number_float()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

// Accepts booleans as 1 or 0, floats cut towards zero (2.9 gives 2) and strings of decimal digits
// with an optional sign. The rest is absent, the empty string included.
std::optional<long long> _campo_entero(const json& r, const char* clave) {
  if (!r.is_object()) return std::nullopt;
  auto it = r.find(clave);
  if (it == r.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_unsigned()) return static_cast<long long>(it->get<unsigned long long>());
  if (it->is_number_float()) {
    double d = it->get<double>();
    // Converting a float outside the range of long long is undefined, so the limits are checked
    // first; NaN fails both comparisons and ends up absent.
    if (d > -1e15 && d < 1e15) return static_cast<long long>(d);
    return std::nullopt;
  }
  if (it->is_string()) {
    std::string s = util::trim(it->get<std::string>());
    // Fifteen characters always fit in a long long, so std::stoll below cannot overflow.
    if (s.empty() || s.size() > 15) return std::nullopt;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

std::optional<Momento> _campo_momento(const json& r, const char* clave) { return parsear_iso(_campo_texto(r, clave)); }

// The "" stored for a record without a weekday reads as absent.
std::optional<int> _campo_weekday(const json& r) {
  auto v = _campo_entero(r, "weekday");
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// Array entries that are not objects count as inactive. This keeps the handlers and the scheduler
// from writing fields by key into, say, a number, which would throw.
bool _activo(const json& r) { return r.is_object() && !_campo_verdadero(r, "done"); }

// Moves a recurring reminder to its next cycle: the stored next cycle when it can be
// read, else the cycle after the old `when` (or after `now` when that cannot be read).
void _avanzar_ciclo(json& r, Momento now) {
  const std::string repeat = _campo_texto(r, "repeat");
  const auto weekday = _campo_weekday(r);
  std::optional<Momento> nuevo = _campo_momento(r, "next_cycle_at");
  if (!nuevo) nuevo = _siguiente_recurrencia(_campo_momento(r, "when").value_or(now), repeat, weekday);
  // The following cycle is counted from the new `when`, not from the current time, so a late
  // confirmation does not shift the schedule. The caller holds the lock, since `r` is a record of
  // the shared vector.
  r["when"] = formatear_iso(*nuevo);
  r["next_cycle_at"] = formatear_iso(_siguiente_recurrencia(*nuevo, repeat, weekday));
}

std::string _texto_aviso(const std::string& mensaje) {
  return "Recordatorio: " + (mensaje.empty() ? std::string(MENSAJE_VACIO) : mensaje);
}

// Owns copies of the strings, because the announcement runs without the lock and the record may be
// erased meanwhile.
struct Aviso {
  std::string texto;
  std::string chat_id;
};

// Must be called without the reminders lock held, as speech and network can take long. Speech and
// Telegram each have their own try, so a failure in speech does not prevent the Telegram message.
void _anunciar(const Aviso& a) {
  core::actualizar_ventana_respuesta(a.texto);
  try {
    core::voz()->hablar_con_boton(a.texto, core::serial_conn());
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error reproduciendo recordatorio: ") + e.what());
  } catch (...) {
    util::log("⚠️ Error reproduciendo recordatorio: error desconocido");
  }
  core::AjustesTelegram aj = core::ajustes_telegram();
  if (!aj.telegram_token || aj.telegram_token->empty()) return;
  // Reminders created outside Telegram store an empty chat_id and go to the configured chat
  // instead.
  std::string chat = !a.chat_id.empty() ? a.chat_id : aj.telegram_chat_id.value_or("");
  if (chat.empty()) return;
  try {
    core::envio_telegram()->enviar_telegram_texto(a.texto, chat);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo enviar el recordatorio por Telegram: ") + e.what());
  } catch (...) {
    util::log("⚠️ No se pudo enviar el recordatorio por Telegram.");
  }
}

std::string _listar(const std::vector<json>& activos) {
  std::vector<json> orden = activos;
  // Comparing text gives time order because formatear_iso writes the largest unit first with fixed
  // widths: "2024-03-05T08:00:00" sorts before "2024-03-05T09:00:00". Records without `when` come
  // first, and equal times keep their creation order.
  std::stable_sort(orden.begin(), orden.end(),
                   [](const json& a, const json& b) { return _campo_texto(a, "when") < _campo_texto(b, "when"); });
  std::vector<std::string> lineas;
  for (size_t i = 0; i < orden.size(); ++i) {
    const json& r = orden[i];
    std::string when = _campo_texto(r, "when");
    std::string cuando;
    if (auto m = parsear_iso(when))
      cuando = formatear(*m, "%d/%m %H:%M");
    else
      cuando = when.empty() ? "fecha desconocida" : when;
    std::string repeat = _campo_texto(r, "repeat");
    std::string rep = repeat == "daily" ? " (diario)" : repeat == "weekly" ? " (semanal)" : "";
    lineas.push_back(std::to_string(i + 1) + ". " + cuando + rep + " - " + _campo_texto(r, "text"));
  }
  return "Recordatorios:\n" + util::unir(lineas, "\n");
}

// The scheduler thread, owned by the program's services; never destroyed (see
// `recordatorios`).
core::HiloUnico& hilo() {
  static auto* h = new core::HiloUnico();
  return *h;
}

void _bucle_recordatorios(std::stop_token parar) {
  do {
    try {
      _pasada_recordatorios();
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error en el planificador de recordatorios: ") + e.what());
    }
  } while (!util::dormir_o_parar(parar, PERIODO_PLANIFICADOR_S));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// File

std::vector<json> cargar_recordatorios() {
  util::ResultadoJson r = util::cargar_json(core::RUTA_RECORDATORIOS());
  if (!r) {
    // A missing file is the ordinary first start and stays silent; one that exists but cannot be
    // read is logged.
    if (r.existe) util::log("⚠️ Error leyendo recordatorios: " + r.error);
    return {};
  }
  if (!r.valor->is_array()) return {};
  return std::vector<json>(r.valor->begin(), r.valor->end());
}

void guardar_recordatorios(const std::vector<json>& data) {
  const std::filesystem::path ruta = core::RUTA_RECORDATORIOS();
  try {
    // A file that cannot be read, or is not a list of reminders, is not ours to overwrite.
    util::proteger_si_danado(ruta, util::FormaJson::lista);
    // Starting from an explicit array makes an empty list save as [] and not as null, which the
    // loader would not accept as a list.
    json arr = json::array();
    for (const auto& r : data) arr.push_back(r);
    std::string err = util::guardar_json(ruta, arr, 4, util::MODO_PRIVADO);
    if (!err.empty()) util::log("⚠️ No se pudo guardar recordatorios: " + err);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo guardar recordatorios: ") + e.what());
  }
}

// ---------------------------------------------------------------------------------------
// Handlers

std::optional<std::string> manejar_comando_fecha(const std::string& texto_original) {
  const std::string t_norm = util::_normalizar_texto(texto_original);
  if (re::search(R"(\b(que|qué)\s+(dia|día)\s+es\s+hoy\b)", t_norm) ||
      re::search(R"(\b(que|qué)\s+fecha\s+es\s+hoy\b)", t_norm)) {
    PartesMomento p = partes(ahora());
    return "Hoy es " + std::string(NOMBRES_DIAS[static_cast<size_t>(p.weekday)]) + " " + std::to_string(p.day) +
           " de " + NOMBRES_MESES[p.month - 1] + " de " + std::to_string(p.year) + ".";
  }
  // The clock, asked as a whole request: "¿qué hora es?", "Kelo, ¿me dices la hora?".
  // "¿qué hora es en Lima?" is another question.
  if (re::fullmatch(R"((?:me\s+(?:dices|puedes\s+decir)\s+)?(?:que\s+hora\s+es(?:\s+(?:ahora|ya))?|)"
                    R"(que\s+hora\s+tienes|(?:dime|me\s+dices|me\s+puedes\s+decir)\s+la\s+hora))",
                    _nucleo(texto_original))) {
    PartesMomento p = partes(ahora());
    char hm[16];
    std::snprintf(hm, sizeof hm, "%d:%02d", p.hour, p.minute);
    return std::string(p.hour == 1 ? "Es la " : "Son las ") + hm + ".";
  }
  return std::nullopt;
}

std::optional<std::string> manejar_comando_recordatorio(const std::string& texto_original,
                                                        const std::optional<std::string>& chat_id) {
  auto disparador = re::search(DISPARADOR_RECORDATORIO, texto_original, util::Regex::IGNORECASE);
  if (!disparador) return std::nullopt;
  const std::string t_norm = util::_normalizar_texto(texto_original);
  // "agenda" opening a question asks about the agenda; it orders nothing.
  if (disparador->matched("agenda") &&
      (_es_pregunta(t_norm) ||
       _es_pregunta(util::_normalizar_texto(texto_original.substr(static_cast<size_t>(disparador->end()))))))
    return std::nullopt;
  // A trigger word inside a question orders nothing: "¿cómo se dice avísame en inglés?".
  {
    const std::string antes =
        util::_normalizar_texto(texto_original.substr(0, static_cast<size_t>(disparador->start())));
    if (util::contiene(antes, "¿") || (util::contiene(t_norm, "?") && _es_pregunta(antes))) return std::nullopt;
  }
  const auto recurrencia = _parse_recurrencia(t_norm);
  const Momento now = ahora();
  ResultadoFecha res = _parse_recordatorio_datetime(texto_original, now);
  if (res.error) return *res.error;
  if (!res.momento) return std::string("No entendí la fecha del recordatorio.");
  const Momento when = *res.momento;

  std::string resto = util::strip_chars(texto_original.substr(static_cast<size_t>(disparador->end())), " ,.;");
  std::string mensaje = _limpiar_texto_recordatorio(resto);
  // "llamar a mamá, recuérdamelo a las 5": what "lo" stands for was said before it.
  if (mensaje.empty() && disparador->matched("lo")) {
    std::string antes = texto_original.substr(0, static_cast<size_t>(disparador->start()));
    antes = re::sub(R"(^\W*(?:(?:kelo|oye|hola|por\s+favor)\b\W*)*)", "", antes, util::Regex::IGNORECASE);
    antes = re::sub(R"(\b(?:y|pero|por\s+favor)\W*$)", "", util::strip_chars(antes, " ,.;:"), util::Regex::IGNORECASE);
    mensaje = _limpiar_texto_recordatorio(util::strip_chars(antes, " ,.;:"));
  }
  if (mensaje.empty()) mensaje = MENSAJE_VACIO;

  json rec = json::object();
  rec["id"] = util::uuid4_hex();
  rec["text"] = mensaje;
  rec["when"] = formatear_iso(when);
  rec["created_at"] = formatear_iso(now);
  rec["done"] = false;
  rec["chat_id"] = chat_id.value_or("");
  if (recurrencia) {
    rec["repeat"] = recurrencia->repeat;
    if (recurrencia->weekday)
      rec["weekday"] = *recurrencia->weekday;
    else
      rec["weekday"] = "";
    rec["next_cycle_at"] = formatear_iso(_siguiente_recurrencia(when, recurrencia->repeat, recurrencia->weekday));
  } else {
    rec["repeat"] = "";
    rec["weekday"] = "";
    rec["next_cycle_at"] = "";
  }
  rec["awaiting_ack"] = false;
  rec["repeat_count"] = 0;
  rec["next_repeat_at"] = "";
  {
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    recordatorios.push_back(rec);
    guardar_recordatorios(recordatorios);
  }

  const std::string hora_txt = formatear(when, "%H:%M");
  if (recurrencia && recurrencia->repeat == "daily")
    return "Listo. Te lo recordaré todos los días a las " + hora_txt + ": " + mensaje;
  if (recurrencia && recurrencia->repeat == "weekly" && recurrencia->weekday)
    return "Listo. Te lo recordaré todos los " + std::string(NOMBRES_DIAS[static_cast<size_t>(*recurrencia->weekday)]) +
           " a las " + hora_txt + ": " + mensaje;
  return "Listo. Te lo recuerdo el " + formatear(when, "%d/%m") + " a las " + hora_txt + ": " + mensaje;
}

std::optional<std::string> manejar_confirmacion_recordatorio(const std::string& texto_original,
                                                             const std::optional<std::string>& chat_id) {
  if (!_es_confirmacion(texto_original)) return std::nullopt;
  const std::string quien = chat_id.value_or("");
  std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
  json* elegido = nullptr;
  for (json& r : recordatorios) {
    if (!_activo(r) || !_campo_verdadero(r, "awaiting_ack")) continue;
    std::string suyo = _campo_texto(r, "chat_id");
    if (!quien.empty() && !suyo.empty() && quien != suyo) continue;
    elegido = &r;  // the last one in file order is the newest
  }
  if (!elegido) return std::nullopt;
  const Momento now = ahora();
  json& r = *elegido;
  r["awaiting_ack"] = false;
  r["acknowledged_at"] = formatear_iso(now);
  r["repeat_count"] = 0;
  r["next_repeat_at"] = "";
  if (!_campo_texto(r, "repeat").empty())
    _avanzar_ciclo(r, now);
  else
    r["done"] = true;
  guardar_recordatorios(recordatorios);
  return std::string("Perfecto, recordatorio confirmado.");
}

namespace {

// The active reminders (a snapshot taken under the lock).
std::vector<json> _activos() {
  std::vector<json> activos;
  std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
  for (const auto& r : recordatorios)
    if (_activo(r)) activos.push_back(r);
  return activos;
}

// A day asked about: "mañana", "hoy", "el viernes", "el lunes que viene", "15/03".
constexpr const char* FRASE_DIA =
    R"((?:el\s+|este\s+|esta\s+)?(?:hoy|manana|pasado\s+manana|manana\s+por\s+la\s+(?:manana|tarde|noche)|)"
    R"(esta\s+(?:manana|tarde|noche)|(?:proximo\s+)?(?:lunes|martes|miercoles|jueves|viernes|sabado|domingo))"
    R"((?:\s+que\s+viene|\s+proximo|\s+de\s+la\s+semana\s+que\s+viene)?|\d{1,2}\s+de\s+[a-z]+|)"
    R"(\d{1,2}/\d{1,2}(?:/\d{2,4})?))";

// "¿qué tengo pendiente?", "¿qué recordatorios tengo para mañana?", "¿qué tengo mañana?",
// "¿tengo algo el viernes?", "mis recordatorios de hoy": absent when the request is not
// such a question; else the day asked about, or no day for every active reminder.
std::optional<std::optional<std::chrono::local_days>> _pregunta_de_pendientes(const std::string& texto_original,
                                                                              Momento now) {
  const std::string t = _nucleo(texto_original);
  static const std::string PREGUNTA =
      R"((?:(?P<pend>que\s+(?:tengo|hay)\s+(?:pendiente|pendientes)|que\s+(?:recordatorios|avisos|pendientes)\s+)"
      R"((?:tengo|hay)|(?:cuales\s+son\s+)?mis\s+(?:recordatorios|pendientes)|que\s+tengo\s+en\s+(?:la|mi)\s+agenda))"
      R"(|(?P<tengo>que\s+tengo(?:\s+(?:programado|apuntado|agendado|que\s+hacer))?|tengo\s+algo)"
      R"((?:\s+(?:pendiente|programado|apuntado))?)))"
      R"((?:\s+(?:para|de|del|el|en))?(?:\s+(?P<dia>.+?))?)";
  auto m = re::fullmatch(PREGUNTA, t);
  if (!m) return std::nullopt;
  if (!m->matched("dia")) {
    if (m->matched("tengo")) return std::nullopt;  // "¿qué tengo?" names no day
    return std::optional<std::chrono::local_days>{};
  }
  std::string dia = m->group("dia");
  if (!re::fullmatch(FRASE_DIA, dia)) return std::nullopt;
  auto f = _fase_fecha(dia, dia, now);
  if (!f) return std::nullopt;
  return std::optional<std::chrono::local_days>{f->dia};
}

// Whether a reminder falls on the day: its moment, or a cycle of a recurring one.
bool _cae_en(const json& r, std::chrono::local_days dia) {
  auto when = _campo_momento(r, "when");
  if (!when) return false;
  const auto su_dia = std::chrono::floor<std::chrono::days>(*when);
  if (su_dia == dia) return true;
  if (su_dia > dia) return false;
  const std::string repeat = _campo_texto(r, "repeat");
  if (repeat == "daily") return true;
  if (repeat == "weekly") return partes(*when).weekday == partes(Momento{dia}).weekday;
  return false;
}

std::string _listar_dia(const std::vector<json>& activos, std::chrono::local_days dia) {
  const std::string fecha = formatear(Momento{dia}, "%d/%m");
  std::vector<json> del_dia;
  for (const auto& r : activos) {
    if (!_cae_en(r, dia)) continue;
    json copia = r;
    // A recurring one shows the day asked about at its own hour.
    auto when = _campo_momento(r, "when");
    copia["when"] = formatear_iso(Momento{dia} + (*when - std::chrono::floor<std::chrono::days>(*when)));
    del_dia.push_back(copia);
  }
  if (del_dia.empty()) return "No tienes recordatorios para el " + fecha + ".";
  std::string lista = _listar(del_dia);
  return "Recordatorios del " + fecha + ":" + lista.substr(std::string("Recordatorios:").size());
}

// The words that name a reminder after "el recordatorio": "del banco", "de la basura",
// "para pagar el agua" give what the stored texts kept at creation ("banco", "basura",
// "pagar agua"), folded.
std::string _clave_recordatorio(const std::string& cola) {
  static const std::string INICIO = R"(^(?:del|de\s+los|de\s+las|de|sobre|para|que)\s+)";
  std::string c = re::sub(INICIO, "", util::trim(cola), util::Regex::IGNORECASE, 1);
  c = _limpiar_texto_recordatorio(c);
  c = re::sub(INICIO, "", c, util::Regex::IGNORECASE, 1);
  c = re::sub(R"(\s+(?:a|al|para|hasta|y)$)", "", c, util::Regex::IGNORECASE, 1);
  return util::_normalizar_texto(util::trim(c));
}

// Indices of the active reminders whose folded text holds the key.
std::vector<size_t> _candidatos(const std::string& clave) {
  std::vector<size_t> candidatos;
  for (size_t i = 0; i < recordatorios.size(); ++i) {
    const json& r = recordatorios[i];
    if (_activo(r) && util::contiene(util::_normalizar_texto(_campo_texto(r, "text")), clave)) candidatos.push_back(i);
  }
  return candidatos;
}

std::string _varios(const std::vector<size_t>& candidatos) {
  std::vector<std::string> textos;
  for (size_t k = 0; k < candidatos.size() && k < 3; ++k)
    textos.push_back(_campo_texto(recordatorios[candidatos[k]], "text"));
  return "Hay varios recordatorios similares: " + util::unir(textos, ", ");
}

// The new moment of a reminder being moved, read from what follows its name ("a las 6",
// "al viernes", "a mañana a las 9", "en una hora"). A bare hour keeps the reminder's day
// and the half of the day it had (the dentist at 17:00 moved "a las 6" is at 18:00); a
// day alone keeps its hour.
std::optional<ResultadoFecha> _nuevo_momento(const std::string& cola_norm, Momento antes, Momento now) {
  if (auto r = _fase_plazo_relativo(cola_norm, now)) return r;
  std::optional<HoraLeida> hora = _fase_hora(cola_norm);
  std::string t_fecha = cola_norm;
  if (hora) t_fecha = _fase_franja(cola_norm, *hora);
  std::optional<FechaLeida> fecha = _fase_fecha(t_fecha, cola_norm, now);
  if (!hora && !fecha) return std::nullopt;
  const PartesMomento pa = partes(antes);
  if (!hora) {
    HoraLeida h;
    h.hora = pa.hour;
    h.minuto = pa.minute;
    h.franja_dicha = true;
    hora = h;
  } else if (!hora->franja_dicha && hora->hora >= 1 && hora->hora < 12 && pa.hour >= 13) {
    hora->hora += 12;
    hora->franja_dicha = true;
  }
  if (!fecha) fecha = FechaLeida{std::chrono::floor<std::chrono::days>(antes), "hora", false};
  return _fase_combinar(*fecha, *hora, true, cola_norm, now);
}

}  // namespace

std::optional<std::string> manejar_admin_recordatorios(const std::string& texto_original,
                                                       const std::optional<std::string>& /*chat_id*/) {
  const std::string t_norm = util::_normalizar_texto(texto_original);
  static const std::string BORRAR = "(?:borra|elimina|borrar|eliminar|quita|quitar|cancela|cancelar|anula|anular)";

  if (re::search(
          R"(\b(borra|elimina|borrar|eliminar|quita|quitar|limpia|limpiar|cancela|cancelar|anula|anular)\s+(todos?\s+los?\s+recordatorios|todo\s+los\s+recordatorios|todo\s+recordatorio|todo)\b)",
          t_norm)) {
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    recordatorios.clear();
    guardar_recordatorios(recordatorios);
    return std::string("Listo, borré todos los recordatorios.");
  }

  if (re::search(R"(\b)" + BORRAR + R"(\s+(?:el|mi)\s+(ultimo|último)\s+recordatorio\b)", t_norm)) {
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    std::optional<size_t> idx;
    for (size_t i = 0; i < recordatorios.size(); ++i) {
      if (!_activo(recordatorios[i])) continue;
      if (!idx || _campo_texto(recordatorios[i], "created_at") > _campo_texto(recordatorios[*idx], "created_at"))
        idx = i;
    }
    if (!idx) return std::string("No tengo recordatorios activos.");
    std::string texto = _campo_texto(recordatorios[*idx], "text");
    recordatorios.erase(recordatorios.begin() + static_cast<std::ptrdiff_t>(*idx));
    guardar_recordatorios(recordatorios);
    return "Listo, borré el recordatorio: " + texto;
  }

  // What is pending, for one day or all of it.
  if (auto pregunta = _pregunta_de_pendientes(texto_original, ahora())) {
    std::vector<json> activos = _activos();
    if (*pregunta) return _listar_dia(activos, **pregunta);
    if (activos.empty()) return std::string("No tienes recordatorios activos.");
    return _listar(activos);
  }

  // "ver los ..." and "muéstrame los ..." list only when the request is about reminders
  // ("quiero ver los goles" is not).
  if (re::search(
          R"(\b(lista|listar|listame|muestra|mostrar|muestrame|muéstrame|ver|enséñame|ensen\?ame|ensename|dime|cuentame|cuéntame)\s+(los\s+)?recordatorios\b)",
          t_norm) ||
      (re::search(R"(\b(muestrame|muéstrame|ver)\s+los\b)", t_norm) && re::search(R"(\brecordatorios\b)", t_norm)) ||
      re::search(R"(\b(que\s+recordatorios\s+tengo|tengo\s+recordatorios)\b)", t_norm)) {
    std::vector<json> activos = _activos();
    if (activos.empty()) return std::string("No tienes recordatorios activos.");
    return _listar(activos);
  }

  // Moving one by its words: "cambia el recordatorio del dentista a las 6".
  if (auto m = re::search(
          R"(\b(?:cambia|cambiar|mueve|mover|muevo|pasa|pasar|aplaza|aplazar|retrasa|retrasar|adelanta|adelantar)\s+)"
          R"((?:la\s+hora\s+del?\s+|el\s+|mi\s+)recordatorio\b(.*)$)",
          t_norm)) {
    const std::string cola = m->group(1);
    // The name ends where the new day or hour begins.
    auto corte = re::search(
        R"(\s(?:a|al|para|hasta|en|dentro)\s+(?:las?\s|mediodia|medianoche|manana|pasado|hoy|el\s|este\s|esta\s|)"
        R"(proximo|lunes|martes|miercoles|jueves|viernes|sabado|domingo|\d|un|una|media|dentro))",
        cola);
    const std::string nombre = corte ? cola.substr(0, static_cast<size_t>(corte->start())) : cola;
    const std::string destino = corte ? cola.substr(static_cast<size_t>(corte->start())) : "";
    const std::string clave = _clave_recordatorio(nombre);
    if (clave.empty()) return std::string("Dime cuál recordatorio debo cambiar.");
    const Momento now = ahora();
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    std::vector<size_t> candidatos = _candidatos(clave);
    if (candidatos.empty()) return std::string("No encontré un recordatorio con ese nombre.");
    if (candidatos.size() > 1) return _varios(candidatos);
    json& r = recordatorios[candidatos[0]];
    const Momento antes = _campo_momento(r, "when").value_or(now);
    auto nuevo = _nuevo_momento(destino, antes, now);
    if (!nuevo) return std::string("Dime a qué día u hora cambio el recordatorio.");
    if (nuevo->error) return *nuevo->error;
    const Momento when = *nuevo->momento;
    r["when"] = formatear_iso(when);
    r["awaiting_ack"] = false;
    r["repeat_count"] = 0;
    r["next_repeat_at"] = "";
    const std::string repeat = _campo_texto(r, "repeat");
    if (!repeat.empty()) {
      if (repeat == "weekly") r["weekday"] = partes(when).weekday;
      r["next_cycle_at"] = formatear_iso(_siguiente_recurrencia(when, repeat, _campo_weekday(r)));
    }
    guardar_recordatorios(recordatorios);
    return "Listo, cambié el recordatorio: " + _campo_texto(r, "text") + ". Ahora es el " + formatear(when, "%d/%m") +
           " a las " + formatear(when, "%H:%M") + ".";
  }

  if (auto m = re::search(R"(\b)" + BORRAR + R"(\s+(?:el|mi|ese)\s+recordatorio\b(.*)$)", t_norm)) {
    // The key loses what a stored text lost when it was created ("la basura" finds
    // "sacar basura"), then is compared folded.
    std::string clave = _clave_recordatorio(m->group(1));
    if (clave.empty()) return std::string("Dime cuál recordatorio debo borrar.");
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    std::vector<size_t> candidatos = _candidatos(clave);
    if (candidatos.empty()) return std::string("No encontré un recordatorio con ese nombre.");
    if (candidatos.size() > 1) return _varios(candidatos);
    std::string texto = _campo_texto(recordatorios[candidatos[0]], "text");
    recordatorios.erase(recordatorios.begin() + static_cast<std::ptrdiff_t>(candidatos[0]));
    guardar_recordatorios(recordatorios);
    return "Listo, borré el recordatorio: " + texto;
  }

  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Scheduler

std::vector<std::string> _pasada_recordatorios() {
  const Momento now = ahora();
  std::vector<Aviso> avisos;
  {
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    for (json& r : recordatorios) {
      if (!_activo(r)) continue;
      const bool esperando = _campo_verdadero(r, "awaiting_ack");
      long long cuenta = _campo_entero(r, "repeat_count").value_or(0);
      bool dispara = false;
      if (!esperando) {
        auto when = _campo_momento(r, "when");
        if (!when) continue;
        if (*when <= now) {
          dispara = true;
          // A new cycle starts counting from zero, whatever an edited file held.
          cuenta = 0;
        }
      } else {
        auto siguiente = _campo_momento(r, "next_repeat_at");
        // If next_repeat_at is missing or unreadable the record stays silent, but a confirmation
        // can still close it.
        dispara = siguiente && *siguiente <= now && cuenta < RECORDATORIO_MAX_REPEATS;
      }
      if (!dispara) continue;

      cuenta += 1;
      r["repeat_count"] = cuenta;
      r["last_fired_at"] = formatear_iso(now);
      r["awaiting_ack"] = true;
      // With a limit of 5 and 10 minutes between repeats, a reminder due at 08:00 is announced at
      // about 08:00, 08:10, 08:20, 08:30 and 08:40. The first four leave it waiting; the fifth
      // closes the cycle unanswered, so a recurring one moves on and a one-off is done.
      if (cuenta >= RECORDATORIO_MAX_REPEATS) {
        if (!_campo_texto(r, "repeat").empty()) {
          _avanzar_ciclo(r, now);
          r["repeat_count"] = 0;
        } else {
          r["done"] = true;
        }
        r["awaiting_ack"] = false;
        r["next_repeat_at"] = "";
      } else {
        // Counted from this announcement and not from `when`, so a reminder that fires late still
        // leaves the full interval before its repeat.
        r["next_repeat_at"] = formatear_iso(now + std::chrono::minutes{RECORDATORIO_REPEAT_MIN});
      }
      avisos.push_back(Aviso{_texto_aviso(_campo_texto(r, "text")), _campo_texto(r, "chat_id")});
    }
    // Saved before anything is spoken, so a restart in the middle of an announcement finds it
    // already counted and does not repeat it at once. Passes that change nothing do not touch the
    // file.
    if (!avisos.empty()) guardar_recordatorios(recordatorios);
  }

  std::vector<std::string> textos;
  for (const Aviso& a : avisos) {
    _anunciar(a);
    textos.push_back(a.texto);
  }
  return textos;
}

void iniciar_hilo_recordatorios() { hilo().iniciar("recordatorios", _bucle_recordatorios); }

void detener_hilo_recordatorios() { hilo().detener(); }

}  // namespace kelo::reminders
