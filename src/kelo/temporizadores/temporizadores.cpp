/*
 * Keeps timers and alarms in one list under a mutex, mirrors it to a JSON file and rings what is
 * due from one scheduler thread. A request is sorted by intent, and its handler locks the store,
 * changes the list, saves it and wakes the scheduler before replying. Each scheduler pass picks
 * what is due under the lock, then rings it after letting go, so requests still get through while
 * it speaks. At start the file is loaded and the list set before the thread runs.
 */
#include "kelo/temporizadores/temporizadores.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/servicios.h"
#include "util/hex.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::temporizadores {

namespace re = util::re;
using util::json;
using namespace std::chrono_literals;

namespace {

// Indexed by reminders::partes(m).weekday, so the order must stay Monday first, with lunes at 0.
constexpr std::array<const char*, 7> NOMBRES_DIAS{"lunes",   "martes", "miércoles", "jueves",
                                                  "viernes", "sábado", "domingo"};

// The records and the unreadable ones kept for the file, under one lock; never destroyed
// (the scheduler may still run while the process exits).
struct Almacen {
  std::mutex m;
  std::vector<Temporizador> lista;
  // Entries de_json turned down, held as raw JSON and written back after the readable ones at each
  // save, so a save does not lose them.
  std::vector<json> otros;
  // The _any form, because the scheduler's wait takes a stop_token and a plain condition_variable
  // cannot.
  std::condition_variable_any cambio;
  unsigned long long version = 0;  // moved on at every change, so the scheduler looks again
  // Call with m held: version is a plain integer, and moving it under the lock keeps the scheduler
  // from missing a change made just before it sleeps.
  void avisar() {
    ++version;
    cambio.notify_all();
  }
};
Almacen& almacen() {
  static Almacen* a = new Almacen();
  return *a;
}

// The keys must match those de_json reads. A renamed one would lose its field from files already
// saved; with "kind" or "when" the whole record would end up in `otros` and stop ringing.
json a_json(const Temporizador& t) {
  json j = json::object();
  j["id"] = t.id;
  j["kind"] = t.tipo;
  j["name"] = t.nombre;
  j["when"] = reminders::formatear_iso(t.cuando);
  j["seconds"] = t.segundos;
  j["created_at"] = reminders::formatear_iso(t.creado);
  j["chat_id"] = t.chat_id;
  j["ringing"] = t.sonando;
  j["rings"] = t.toques;
  j["next_ring_at"] = t.proximo_toque ? reminders::formatear_iso(*t.proximo_toque) : "";
  return j;
}

std::string texto_de(const json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

long long entero_de(const json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_unsigned())
    return static_cast<long long>(std::min<unsigned long long>(it->get<unsigned long long>(), 1ULL << 40));
  if (it->is_number_float()) {
    double d = it->get<double>();
    // The range is tested before the cast because converting a double that does not fit is
    // undefined; NaN fails both comparisons and gives 0 too.
    return d > -1e12 && d < 1e12 ? static_cast<long long>(d) : 0;
  }
  return 0;
}

// A record as the file holds it; absent when it cannot be one.
std::optional<Temporizador> de_json(const json& j) {
  // Just "kind" and "when" are required. Other fields fall back when missing or of the wrong type:
  // the creation time becomes the due time, and numbers are clamped to their range.
  if (!j.is_object()) return std::nullopt;
  Temporizador t;
  t.tipo = texto_de(j, "kind");
  if (t.tipo != "timer" && t.tipo != "alarm") return std::nullopt;
  auto cuando = reminders::parsear_iso(texto_de(j, "when"));
  if (!cuando) return std::nullopt;
  t.cuando = *cuando;
  t.id = texto_de(j, "id");
  // _tocar finds a record again by its id, so two records with an empty one would be taken for
  // each other.
  if (t.id.empty()) t.id = util::uuid4_hex();
  t.nombre = texto_de(j, "name");
  t.segundos = std::clamp(entero_de(j, "seconds"), 0LL, DURACION_MAXIMA_S);
  t.creado = reminders::parsear_iso(texto_de(j, "created_at")).value_or(t.cuando);
  t.chat_id = texto_de(j, "chat_id");
  auto it = j.find("ringing");
  t.sonando = it != j.end() && it->is_boolean() && it->get<bool>();
  t.toques = static_cast<int>(std::clamp(entero_de(j, "rings"), 0LL, 1000LL));
  t.proximo_toque = reminders::parsear_iso(texto_de(j, "next_ring_at"));
  return t;
}

// The caller holds a.m. A failure is logged and not passed on, so the list in memory stays changed
// and the user still gets the normal reply.
void _guardar_bloqueado(const Almacen& a) {
  const std::filesystem::path ruta = RUTA_TEMPORIZADORES();
  try {
    util::proteger_si_danado(ruta, util::FormaJson::lista);
    json arr = json::array();
    // A missed record is left out, so any save made while it waits for its late ring already drops
    // it from the file.
    for (const auto& t : a.lista)
      if (!t.perdido) arr.push_back(a_json(t));
    for (const auto& o : a.otros) arr.push_back(o);
    std::string err = util::guardar_json(ruta, arr, 4, util::MODO_PRIVADO, util::AplicarModo::siempre);
    if (!err.empty()) util::log("⚠️ No se pudo guardar temporizadores: " + err);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo guardar temporizadores: ") + e.what());
  }
}

// "de la pasta", "del arroz".
std::string con_de(const std::string& nombre) {
  // Spanish contracts "de el": "el arroz" gives "del arroz", while "la pasta" gives "de la pasta".
  if (util::empieza_con(nombre, "el ")) return "del " + nombre.substr(3);
  return "de " + nombre;
}

// "mañana a las 7:00", "hoy a las 18:30", "el lunes a las 8:00", "el 05/03 a las 7:00".
std::string cuando_texto(Momento m, Momento now) {
  using namespace std::chrono;
  // Calendar days are compared, not spans of 24 hours: at 23:00, an alarm for 07:00 is eight hours
  // off but one day ahead, so it reads "mañana".
  const auto dia = floor<days>(m), hoy = floor<days>(now);
  const long long diferencia = (dia - hoy).count();
  const std::string hora = "a las " + hora_texto(m);
  if (diferencia == 0) return "hoy " + hora;
  if (diferencia == 1) return "mañana " + hora;
  // Stops at 6 because 7 days ahead has the same weekday name as today; from there on, and for
  // days gone by, the date is given.
  if (diferencia > 1 && diferencia < 7)
    return std::string("el ") + NOMBRES_DIAS[static_cast<size_t>(reminders::partes(m).weekday)] + " " + hora;
  return "el " + reminders::formatear(m, "%d/%m") + " " + hora;
}

// How it is named in a reply: "el temporizador de la pasta", "la alarma de las 7:00".
std::string descripcion(const Temporizador& t) {
  if (t.es_alarma()) return "la alarma de las " + hora_texto(t.cuando);
  return t.nombre.empty() ? "el temporizador" : "el temporizador " + con_de(t.nombre);
}

// One item stands alone, two give "a y b", three give "a, b y c"; the loop leaves the last item
// for the "y".
std::string lista_y(const std::vector<std::string>& v) {
  if (v.empty()) return "";
  if (v.size() == 1) return v[0];
  std::string out = v[0];
  for (size_t i = 1; i + 1 < v.size(); ++i) out += ", " + v[i];
  return out + " y " + v.back();
}

// The requester may touch a record: local requests every one; a Telegram chat its own and
// those set without a chat.
bool es_suyo(const Temporizador& t, const std::optional<std::string>& chat_id) {
  // An absent chat id and an empty one count alike, as a local request.
  const std::string quien = chat_id.value_or("");
  return quien.empty() || t.chat_id.empty() || t.chat_id == quien;
}

// Expects folded text and takes off one leading word: "la pasta" gives "pasta", but "de la pasta"
// gives "la pasta".
std::string sin_articulo(const std::string& plegado) {
  return util::trim(re::sub(R"(^(?:el|la|los|las|del|de|al|un|una|mi)\s+)", "", util::trim(plegado)));
}

// The name a cancel or a question gives ("... temporizador de la pasta"), folded,
// without its article; empty when none.
std::string clave_nombre(const std::string& texto) {
  return sin_articulo(util::_normalizar_texto(nombre_temporizador(texto)));
}

// Positions of this requester's timers whose name contains `clave`, which must already be folded;
// an empty one matches them all. "pasta" finds both "la pasta" and "la pasta verde". The positions
// hold only while the lock is kept and the list unchanged.
std::vector<size_t> por_nombre(const std::vector<Temporizador>& lista, const std::string& clave,
                               const std::optional<std::string>& chat_id) {
  std::vector<size_t> out;
  for (size_t i = 0; i < lista.size(); ++i) {
    const auto& t = lista[i];
    if (t.es_alarma() || !es_suyo(t, chat_id)) continue;
    if (clave.empty() || util::contiene(sin_articulo(util::_normalizar_texto(t.nombre)), clave)) out.push_back(i);
  }
  return out;
}

// A copy of the record with its sentence, so ringing needs neither the lock nor an entry that may
// be erased meanwhile.
struct Toque {
  Temporizador t;
  std::string texto;
  bool telegram = false;
};

// Call without the lock: it takes a.m itself, and the mutex is not recursive. A failure to speak
// is caught, so the Telegram message still goes out, as it does when the ring was stopped during
// the chime.
void _tocar(const Toque& k) {
  util::log("⏰ " + k.texto);
  core::voz()->tocar_timbre();
  core::actualizar_ventana_respuesta(k.texto);
  core::mostrar_ventana_respuesta();
  // Stopped during the chime: no speech.
  bool sigue = k.t.perdido;
  {
    Almacen& a = almacen();
    std::lock_guard<std::mutex> lk(a.m);
    for (const auto& t : a.lista)
      if (t.id == k.t.id && t.sonando) sigue = true;
  }
  if (sigue) {
    try {
      core::voz()->hablar_con_boton(k.texto, core::serial_conn());
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error reproduciendo alarma: ") + e.what());
    } catch (...) {
      util::log("⚠️ Error reproduciendo alarma.");
    }
  }
  if (!k.telegram) return;
  try {
    core::envio_telegram()->enviar_telegram_texto(k.texto, k.t.chat_id);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo enviar la alarma por Telegram: ") + e.what());
  } catch (...) {
    util::log("⚠️ No se pudo enviar la alarma por Telegram.");
  }
}

// Removes what rings for this requester; the descriptions of what was stopped.
std::vector<std::string> _parar_bloqueado(Almacen& a, const std::optional<std::string>& chat_id) {
  std::vector<std::string> parados;
  // The description is taken inside the predicate because remove_if leaves unspecified values in
  // the tail that erase then cuts off.
  auto it = std::remove_if(a.lista.begin(), a.lista.end(), [&](const Temporizador& t) {
    if (!t.sonando || !es_suyo(t, chat_id)) return false;
    parados.push_back(descripcion(t));
    return true;
  });
  // Nothing matched, so nothing moved: the save and the wake-up are skipped.
  if (parados.empty()) return parados;
  a.lista.erase(it, a.lista.end());
  _guardar_bloqueado(a);
  a.avisar();
  return parados;
}

std::string respuesta_parados(const std::vector<std::string>& parados) {
  return "Listo, apagué " + lista_y(parados) + ".";
}

// ---------------------------------------------------------------- the handlers' parts

// Takes the entries at `idx` out of the list, saves it and wakes the scheduler; what each
// was, in list order.
std::vector<std::string> quitar_y_guardar(Almacen& a, std::vector<size_t> idx) {
  std::sort(idx.begin(), idx.end());
  std::vector<std::string> quitados;
  // Goes from the highest position down, so an erase does not shift those still to come. With {1,
  // 3}, erasing 1 first would move entry 3 to position 2. Inserting at the front puts the
  // descriptions back in list order. Positions must be valid and not repeated.
  for (auto it = idx.rbegin(); it != idx.rend(); ++it) {
    quitados.insert(quitados.begin(), descripcion(a.lista[*it]));
    a.lista.erase(a.lista.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  _guardar_bloqueado(a);
  a.avisar();
  return quitados;
}

std::string crear_temporizador(const std::string& texto, const std::optional<std::string>& chat_id, Momento now) {
  auto d = leer_duracion(texto);
  if (!d || d->count() <= 0) return "¿De cuánto tiempo pongo el temporizador?";
  // Exactly 86400 seconds is accepted, 86401 is refused. The check comes before the length is
  // added to `now`.
  if (d->count() > DURACION_MAXIMA_S) return "Un temporizador puede durar hasta 24 horas.";
  Temporizador t;
  t.id = util::uuid4_hex();
  t.tipo = "timer";
  t.nombre = nombre_temporizador(texto);
  t.segundos = d->count();
  t.creado = now;
  t.cuando = now + std::chrono::seconds{t.segundos};
  t.chat_id = chat_id.value_or("");
  {
    Almacen& a = almacen();
    std::lock_guard<std::mutex> lk(a.m);
    a.lista.push_back(t);
    _guardar_bloqueado(a);
    // The scheduler may be asleep for up to a second; waking it makes it work out its wait again
    // with the new timer.
    a.avisar();
  }
  return "Listo. Temporizador de " + duracion_texto(*d) + (t.nombre.empty() ? "" : " para " + t.nombre) + ".";
}

std::string consultar_temporizador(const std::string& texto, const std::optional<std::string>& chat_id, Momento now) {
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  const std::string clave = clave_nombre(texto);
  auto idx = por_nombre(a.lista, clave, chat_id);
  if (idx.empty()) {
    // A second search without the name tells a wrong name from having no timers at all.
    if (!clave.empty() && !por_nombre(a.lista, "", chat_id).empty())
      return "No encontré un temporizador con ese nombre.";
    return "No tienes ningún temporizador en marcha.";
  }
  auto queda = [&](const Temporizador& t) -> std::string {
    // The time is tested as well as the flag, for a timer already due that the next pass has yet
    // to mark, or a missed one waiting for its late ring.
    if (t.sonando || t.cuando <= now) return "ya terminó";
    // Rounded up, so 59.3 seconds left counts as 60 and a timer still running is not said to have
    // 0 left.
    auto s = std::chrono::ceil<std::chrono::seconds>(t.cuando - now);
    return "quedan " + duracion_texto(s);
  };
  if (idx.size() == 1) {
    const Temporizador& t = a.lista[idx[0]];
    std::string q = queda(t);
    std::string quien = t.nombre.empty() ? "Al temporizador" : "Al temporizador " + con_de(t.nombre);
    if (q == "ya terminó")
      return (t.nombre.empty() ? std::string("El temporizador") : "El temporizador " + con_de(t.nombre)) +
             " ya terminó.";
    return quien + " le " + q + ".";
  }
  std::vector<std::string> partes;
  for (size_t i : idx) {
    const Temporizador& t = a.lista[i];
    partes.push_back((t.nombre.empty() ? std::string("sin nombre") : t.nombre) + ", " + queda(t));
  }
  return "Temporizadores: " + util::unir(partes, "; ") + ".";
}

std::string cancelar_temporizador(const std::string& texto, const std::optional<std::string>& chat_id) {
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  const std::string clave = pide_todos(texto) ? "" : clave_nombre(texto);
  auto idx = por_nombre(a.lista, clave, chat_id);
  if (idx.empty()) {
    if (!clave.empty() && !por_nombre(a.lista, "", chat_id).empty())
      return "No encontré un temporizador con ese nombre.";
    return "No tienes ningún temporizador en marcha.";
  }
  // Several match and the request did not say all. If the pasta timer rings while the rice one has
  // 5 minutes left, "cancela el temporizador" removes the pasta one; if none rings, it asks which
  // and changes nothing.
  if (idx.size() > 1 && !pide_todos(texto)) {
    // The ones ringing are the ones meant.
    std::vector<size_t> sonando;
    for (size_t i : idx)
      if (a.lista[i].sonando) sonando.push_back(i);
    if (sonando.empty()) {
      std::vector<std::string> nombres;
      for (size_t i : idx) nombres.push_back(a.lista[i].nombre.empty() ? "uno sin nombre" : a.lista[i].nombre);
      return "Tienes " + std::to_string(idx.size()) + " temporizadores: " + lista_y(nombres) + ". ¿Cuál cancelo?";
    }
    idx = sonando;
  }
  const std::vector<std::string> hechos = quitar_y_guardar(a, idx);
  if (hechos.size() > 1) return "Listo, cancelé " + std::to_string(hechos.size()) + " temporizadores.";
  return "Listo, cancelé " + hechos[0] + ".";
}

std::string crear_alarma(const std::string& texto, const std::optional<std::string>& chat_id, Momento now) {
  std::string error;
  auto cuando = leer_hora_alarma(texto, now, &error);
  // `error` is filled when a date was understood but has passed; left empty, no clock time was
  // found and the user is asked for one.
  if (!cuando) return error.empty() ? "¿A qué hora pongo la alarma?" : error;
  Temporizador t;
  t.id = util::uuid4_hex();
  t.tipo = "alarm";
  t.creado = now;
  t.cuando = *cuando;
  t.chat_id = chat_id.value_or("");
  {
    Almacen& a = almacen();
    std::lock_guard<std::mutex> lk(a.m);
    a.lista.push_back(t);
    _guardar_bloqueado(a);
    a.avisar();
  }
  return "Listo. Alarma para " + cuando_texto(*cuando, now) + ".";
}

std::vector<size_t> alarmas_de(const std::vector<Temporizador>& lista, const std::optional<std::string>& chat_id) {
  std::vector<size_t> idx;
  for (size_t i = 0; i < lista.size(); ++i)
    if (lista[i].es_alarma() && es_suyo(lista[i], chat_id)) idx.push_back(i);
  // Sorted by time, not by place in the list, so alarms are read out soonest first;
  // quitar_y_guardar sorts the positions again before it erases.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return lista[x].cuando < lista[y].cuando; });
  return idx;
}

std::string listar_alarmas(const std::optional<std::string>& chat_id, Momento now) {
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  auto idx = alarmas_de(a.lista, chat_id);
  if (idx.empty()) return "No tienes alarmas puestas.";
  std::vector<std::string> partes;
  for (size_t i : idx) partes.push_back(cuando_texto(a.lista[i].cuando, now));
  if (partes.size() == 1) return "Tienes una alarma " + partes[0] + ".";
  return "Tienes " + std::to_string(partes.size()) + " alarmas: " + lista_y(partes) + ".";
}

std::string quitar_alarma(const std::string& texto, const std::optional<std::string>& chat_id, Momento now) {
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  auto idx = alarmas_de(a.lista, chat_id);
  if (idx.empty()) return "No tienes alarmas puestas.";
  const bool todas = pide_todos(texto);
  auto hora = todas ? std::nullopt : leer_hora_dicha(texto);
  if (hora) {
    std::vector<size_t> elegidas;
    for (size_t i : idx) {
      auto p = reminders::partes(a.lista[i].cuando);
      // An hour below 12 said without a part of the day fits both halves: "las 7" matches 07:00
      // and 19:00. With no minute said, 07:45 matches as well. Whatever matches is removed,
      // without asking which.
      bool misma = p.hour == hora->hora || (!hora->franja && hora->hora < 12 && p.hour == hora->hora + 12);
      if (misma && (!hora->minuto || *hora->minuto == p.minute)) elegidas.push_back(i);
    }
    if (elegidas.empty()) return "No tienes ninguna alarma a esa hora.";
    idx = elegidas;
  } else if (!todas && idx.size() > 1) {
    std::vector<size_t> sonando;
    for (size_t i : idx)
      if (a.lista[i].sonando) sonando.push_back(i);
    if (sonando.empty()) {
      std::vector<std::string> partes;
      for (size_t i : idx) partes.push_back(cuando_texto(a.lista[i].cuando, now));
      return "Tienes " + std::to_string(idx.size()) + " alarmas: " + lista_y(partes) + ". ¿Cuál quito?";
    }
    idx = sonando;
  }
  const std::vector<std::string> hechas = quitar_y_guardar(a, idx);
  if (hechas.size() > 1) return "Listo, quité " + std::to_string(hechas.size()) + " alarmas.";
  return "Listo, quité " + hechas[0] + ".";
}

// ---------------------------------------------------------------- the scheduler thread

core::HiloUnico& hilo() {
  static auto* h = new core::HiloUnico();
  return *h;
}

void _bucle(std::stop_token parar) {
  Almacen& a = almacen();
  while (!parar.stop_requested()) {
    try {
      _pasada_temporizadores();
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error en el planificador de temporizadores: ") + e.what());
    }
    // The version is read and the wait worked out under one lock, which is let go only while
    // asleep, so a change made during the pass is already counted and a later one wakes the
    // thread. A stop request ends the wait too.
    std::unique_lock<std::mutex> lk(a.m);
    const unsigned long long vista = a.version;
    a.cambio.wait_for(lk, parar, _espera_siguiente(reminders::ahora()), [&a, vista] { return a.version != vista; });
  }
}

}  // namespace

std::string RUTA_TEMPORIZADORES() { return (util::BASE_DIR() / "temporizadores_kelo.json").string(); }

// Sets the unreadable entries aside in the store but only returns the others. fijar_temporizadores
// must follow before any save, or that save would write the list held before the load.
std::vector<Temporizador> cargar_temporizadores() {
  Almacen& a = almacen();
  util::ResultadoJson r = util::cargar_json(RUTA_TEMPORIZADORES());
  std::vector<Temporizador> out;
  std::lock_guard<std::mutex> lk(a.m);
  a.otros.clear();
  if (!r) {
    // A missing file is normal on a first run and is not logged.
    if (r.existe) util::log("⚠️ Error leyendo temporizadores: " + r.error);
    return out;
  }
  if (!r.valor->is_array()) {
    util::log("⚠️ Error leyendo temporizadores: el archivo no es una lista");
    return out;
  }
  for (const auto& j : *r.valor) {
    if (auto t = de_json(j))
      out.push_back(std::move(*t));
    else
      a.otros.push_back(j);
  }
  return out;
}

void guardar_temporizadores() {
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  _guardar_bloqueado(a);
}

void fijar_temporizadores(std::vector<Temporizador> t, Momento now) {
  for (auto& x : t) {
    // One saved while ringing is not missed; it carries on. An alarm for 7:00 still ringing at
    // shutdown rings again if the program is back at 7:04, but at 7:15 the first pass drops it.
    if (x.sonando || x.cuando > now) continue;
    x.perdido = true;
    x.proximo_toque = now + std::chrono::seconds{RETRASO_PERDIDOS_S};
  }
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  a.lista = std::move(t);
  a.avisar();
}

std::string texto_aviso(const Temporizador& t) {
  if (t.es_alarma()) {
    if (t.perdido) return "Tu alarma de las " + hora_texto(t.cuando) + " sonó mientras estaba apagado.";
    // Names the set time, not the current one: the repeat at 7:04 still says 7:00.
    return "Son las " + hora_texto(t.cuando) + ": tu alarma.";
  }
  std::string base = "Se acabó el temporizador" + (t.nombre.empty() ? std::string() : " " + con_de(t.nombre));
  if (t.perdido) return base + " mientras estaba apagado.";
  return base;
}

// The clock is read once, so the due time and the wording of the reply agree. The lock must not be
// held here, since the handlers take it.
std::optional<std::string> manejar_temporizadores(const std::string& texto, const std::optional<std::string>& chat_id) {
  const Momento now = reminders::ahora();
  switch (leer_intencion(texto)) {
    case Intencion::crear_temporizador:
      return crear_temporizador(texto, chat_id, now);
    case Intencion::consultar_temporizador:
      return consultar_temporizador(texto, chat_id, now);
    case Intencion::cancelar_temporizador:
      return cancelar_temporizador(texto, chat_id);
    case Intencion::crear_alarma:
      return crear_alarma(texto, chat_id, now);
    case Intencion::listar_alarmas:
      return listar_alarmas(chat_id, now);
    case Intencion::quitar_alarma:
      return quitar_alarma(texto, chat_id, now);
    case Intencion::ninguna:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> manejar_parada_temporizador(const std::string& texto,
                                                       const std::optional<std::string>& chat_id) {
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  // Tested before the words are, so "gracias" or "vale" is left alone when nothing rings for this
  // chat. One lock covers the test and the stop, so what was found ringing is what gets stopped.
  const bool suena = std::any_of(a.lista.begin(), a.lista.end(),
                                 [&](const Temporizador& t) { return t.sonando && es_suyo(t, chat_id); });
  if (!suena || !es_respuesta_para_parar(texto)) return std::nullopt;
  return respuesta_parados(_parar_bloqueado(a, chat_id));
}

bool detener_sonando() {
  Almacen& a = almacen();
  std::lock_guard<std::mutex> lk(a.m);
  auto parados = _parar_bloqueado(a, std::nullopt);
  if (parados.empty()) return false;
  util::log("🛑 " + util::unir(parados, ", ") + ": apagado.");
  return true;
}

// Must run without the lock. The changes are saved before anything sounds, so after an exit in
// mid-ring the file already holds the count and the next ring.
std::vector<std::string> _pasada_temporizadores() {
  const Momento now = reminders::ahora();
  std::vector<Toque> toques;
  {
    Almacen& a = almacen();
    std::lock_guard<std::mutex> lk(a.m);
    bool cambio = false;
    for (auto it = a.lista.begin(); it != a.lista.end();) {
      Temporizador& t = *it;
      // Comes first because a missed record is past due and not ringing: the test further down
      // would take it as newly due and repeat it every minute.
      if (t.perdido) {
        if (t.proximo_toque && *t.proximo_toque > now) {
          ++it;
          continue;
        }
        toques.push_back({t, texto_aviso(t), !t.chat_id.empty()});
        it = a.lista.erase(it);
        cambio = true;
        continue;
      }
      // Tested before the next ring, so an alarm for 7:00 that nobody stops rings about once a
      // minute and is removed at 7:10 without sounding again. One found over ten minutes late that
      // has not rung yet still rings once, then goes on the next pass.
      if (t.sonando && now >= t.cuando + std::chrono::minutes{SONAR_MAXIMO_MIN}) {
        util::log("⏰ " + descripcion(t) + " dejó de sonar sin respuesta.");
        it = a.lista.erase(it);
        cambio = true;
        continue;
      }
      const bool toca = t.sonando ? (t.proximo_toque && *t.proximo_toque <= now) : t.cuando <= now;
      if (toca) {
        t.sonando = true;
        t.toques += 1;
        // Counted from this pass and not from the planned moment, so a delay does not bring a
        // burst of overdue rings.
        t.proximo_toque = now + std::chrono::seconds{REPETIR_CADA_S};
        // The count was just raised, so 1 means the first ring; repeats are not sent to Telegram.
        toques.push_back({t, texto_aviso(t), t.toques == 1 && !t.chat_id.empty()});
        cambio = true;
      }
      ++it;
    }
    if (cambio) _guardar_bloqueado(a);
  }
  std::vector<std::string> textos;
  for (const auto& k : toques) {
    _tocar(k);
    textos.push_back(k.texto);
  }
  return textos;
}

std::chrono::milliseconds _espera_siguiente(Momento now) {
  std::chrono::milliseconds espera = 1000ms;
  // Called with the lock held by the scheduler; the list is read as it stands.
  for (const auto& t : almacen().lista) {
    Momento siguiente = t.sonando || t.perdido ? t.proximo_toque.value_or(now) : t.cuando;
    // Rounded up to a whole millisecond, so with 0.3 ms left it sleeps 1 ms instead of spinning on
    // zero waits.
    auto d = std::chrono::ceil<std::chrono::milliseconds>(siguiente - now);
    // Each result is the ceiling for the next, which leaves the shortest wait: with 2500 ms and
    // 400 ms to go, 1000 stays 1000, then drops to 400. An overdue moment gives 0.
    espera = std::clamp(d, 0ms, espera);
  }
  return espera;
}

void iniciar_temporizadores() {
  // The list is in place before the thread starts, so the first pass does not see an empty store.
  // Each call reads the file again and replaces the list.
  fijar_temporizadores(cargar_temporizadores(), reminders::ahora());
  hilo().iniciar("temporizadores", _bucle);
}

void detener_hilo_temporizadores() { hilo().detener(); }

}  // namespace kelo::temporizadores
