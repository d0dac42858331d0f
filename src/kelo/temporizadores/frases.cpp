#include "kelo/temporizadores/frases.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "util/regex.h"
#include "util/texto.h"

namespace kelo::temporizadores {

namespace re = util::re;

namespace {

// Number words up to sixty, folded; "treinta y cinco" and the like are read below.
const std::vector<std::pair<std::string, int>>& palabras_numero() {
  static const std::vector<std::pair<std::string, int>> p = {
      {"un", 1},           {"uno", 1},         {"una", 1},           {"dos", 2},          {"tres", 3},
      {"cuatro", 4},       {"cinco", 5},       {"seis", 6},          {"siete", 7},        {"ocho", 8},
      {"nueve", 9},        {"diez", 10},       {"once", 11},         {"doce", 12},        {"trece", 13},
      {"catorce", 14},     {"quince", 15},     {"dieciseis", 16},    {"diecisiete", 17},  {"dieciocho", 18},
      {"diecinueve", 19},  {"veinte", 20},     {"veintiun", 21},     {"veintiuno", 21},   {"veintiuna", 21},
      {"veintidos", 22},   {"veintitres", 23}, {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiseis", 26},
      {"veintisiete", 27}, {"veintiocho", 28}, {"veintinueve", 29},  {"treinta", 30},     {"cuarenta", 40},
      {"cincuenta", 50},   {"sesenta", 60},    {"noventa", 90},      {"cien", 100},       {"ciento", 100}};
  return p;
}

std::optional<int> palabra_numero(const std::string& w) {
  for (const auto& [k, v] : palabras_numero())
    if (k == w) return v;
  return std::nullopt;
}

// A number as said: digits, or words ("treinta y cinco").
const std::string& patron_numero() {
  static const std::string p = [] {
    std::string alt;
    for (const auto& [k, v] : palabras_numero()) alt += (alt.empty() ? "" : "|") + k;
    return R"((?:\d{1,4}|(?:treinta|cuarenta|cincuenta)\s+y\s+(?:uno|una|un|dos|tres|cuatro|cinco|seis|siete|ocho|nueve)|(?:)" +
           alt + R"()))";
  }();
  return p;
}

std::optional<int> valor_numero(const std::string& s) {
  std::string t = util::trim(s);
  if (t.empty()) return std::nullopt;
  if (t[0] >= '0' && t[0] <= '9') {
    int v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
  }
  if (auto m = re::fullmatch(R"((\w+)\s+y\s+(\w+))", t)) {
    auto a = palabra_numero(m->group(1));
    auto b = palabra_numero(m->group(2));
    if (a && b) return *a + *b;
    return std::nullopt;
  }
  return palabra_numero(t);
}

std::string plegar(std::string_view texto) { return util::_normalizar_texto(texto); }

// Folded, punctuation as blanks, "Kelo" and "por favor" taken off both ends.
std::string nucleo(std::string_view texto) {
  std::string t = plegar(texto);
  t = re::sub(R"([^\w:]+)", " ", t);
  t = util::trim(re::sub(R"(\s+)", " ", t));
  for (int i = 0; i < 3; ++i) {
    std::string antes = t;
    t = util::trim(re::sub(R"(^(?:kelo|oye|por\s+favor)\b)", "", t));
    t = util::trim(re::sub(R"(\b(?:kelo|por\s+favor)$)", "", t));
    if (t == antes) break;
  }
  return t;
}

bool es_pregunta(const std::string& t_norm) {
  return re::search(
             R"(^[\s¿¡]*(?:y\s+)?(?:que|como|cual|cuales|cuando|donde|por\s+que|quien|para\s+que|cuanto|cuanta|cuantos|cuantas)\b)",
             t_norm)
      .has_value();
}

constexpr const char* TEMPORIZADOR = R"(\b(?:temporizador(?:es)?|timer|cuenta\s+atras)\b)";
constexpr const char* ALARMA = R"(\b(?:alarmas?|despertador(?:es)?)\b)";
constexpr const char* DESPIERTAME = R"(\b(?:despiertame|despertarme|despiertanos|levantame)\b)";
constexpr const char* CREAR =
    R"(\b(?:pon|ponme|ponle|poner|pones|programa|programame|programar|crea|creame|crear|activa|activame|)"
    R"(configura|ajusta|fija|quiero|necesito|agrega|anade|mete|inicia|iniciar|empieza|arranca|comienza|otro|otra|nuevo|nueva)\b)";
constexpr const char* CANCELAR =
    R"(\b(?:cancela|cancelar|cancelame|quita|quitar|quitame|borra|borrar|elimina|eliminar|anula|anular|)"
    R"(desactiva|desactivar|apaga|apagar|parar|deten|detener|stop)\b)";

// One piece of a length: "10 minutos", "una hora y media", "media hora" ...; seconds and
// where it ends.
std::optional<std::pair<long long, size_t>> pieza_duracion(const std::string& t, size_t pos) {
  static const std::string num = patron_numero();
  static const std::string patron =
      R"(\s*(?:(?P<media>media\s+hora)|(?P<tres>tres\s+cuartos\s+de\s+hora)|(?:un\s+)?(?P<cuarto>cuarto\s+de\s+hora)|)"
      R"((?P<n>)" +
      num + R"()\s*(?P<u>horas?|hrs?|h|minutos?|mins?|segundos?|segs?)\b(?:\s+y\s+(?P<frac>media|medio|cuarto))?))";
  auto m = re::compilar(patron).match(t, pos);
  if (!m) return std::nullopt;
  long long s = 0;
  if (m->matched("media")) {
    s = 1800;
  } else if (m->matched("tres")) {
    s = 2700;
  } else if (m->matched("cuarto")) {
    s = 900;
  } else {
    auto n = valor_numero(m->group("n"));
    if (!n) return std::nullopt;
    const std::string u = m->group("u");
    long long unidad = u[0] == 'h' ? 3600 : u[0] == 'm' ? 60 : 1;
    s = *n * unidad;
    const std::string frac = m->group("frac");
    if (frac == "media" || frac == "medio") s += unidad / 2;
    if (frac == "cuarto") s += unidad / 4;
  }
  return std::make_pair(s, static_cast<size_t>(m->end()));
}

}  // namespace

static std::optional<std::chrono::seconds> _leer_duracion_propia(std::string_view texto) {
  const std::string t = plegar(texto);
  // The first place where a piece starts, then the pieces joined to it by "y" or a comma.
  static const std::string inicio = R"(\b(?:media\s+hora|tres\s+cuartos\s+de\s+hora|(?:un\s+)?cuarto\s+de\s+hora|)" +
                                    patron_numero() + R"(\s*(?:horas?|hrs?|h|minutos?|mins?|segundos?|segs?)\b))";
  auto m = re::search(inicio, t);
  if (!m) return std::nullopt;
  size_t pos = static_cast<size_t>(m->start());
  long long total = 0;
  bool alguna = false;
  while (true) {
    auto p = pieza_duracion(t, pos);
    if (!p) break;
    total += p->first;
    alguna = true;
    pos = p->second;
    auto sep = re::compilar(R"(\s*(?:,|y)\s*)").match(t, pos);
    if (!sep) break;
    if (!pieza_duracion(t, static_cast<size_t>(sep->end()))) break;
    pos = static_cast<size_t>(sep->end());
  }
  if (!alguna) return std::nullopt;
  return std::chrono::seconds{total};
}

std::optional<HoraDicha> leer_hora_dicha(std::string_view texto) {
  const std::string t = plegar(texto);
  if (re::search(R"(\bmediodia\b)", t)) return HoraDicha{12, 0, true};
  if (re::search(R"(\bmedianoche\b)", t)) return HoraDicha{0, 0, true};
  static const std::string num = patron_numero();
  static const std::string patron =
      R"((?:\b(?:a|para|de|desde)\s+las?\s+|\blas\s+|\b(?=\d{1,2}:\d\d))(?P<h>\d{1,2}|)" + num +
      R"()\b(?:(?::|\.)(?P<mm>\d\d)\b|\s+y\s+(?P<ymin>media|cuarto|\d{1,2}|)" + num +
      R"()\b|\s+menos\s+(?P<menos>cuarto|\d{1,2}|)" + num +
      R"()\b|\s+(?P<mm2>[0-5]\d)\b)?(?:\s+en\s+punto)?)"
      R"((?:\s*(?P<ampm>a\.?\s?m\.?|p\.?\s?m\.?)(?!\w)|\s+(?:de|por)\s+la\s+(?P<franja>manana|tarde|noche|madrugada)\b)?)";
  auto m = re::search(patron, t);
  if (!m) return std::nullopt;
  auto h = valor_numero(m->group("h"));
  if (!h || *h > 24) return std::nullopt;
  HoraDicha r;
  r.hora = *h;
  int resta = 0;
  if (m->matched("mm")) {
    r.minuto = *valor_numero(m->group("mm"));
  } else if (m->matched("mm2")) {
    r.minuto = *valor_numero(m->group("mm2"));
  } else if (m->matched("ymin")) {
    const std::string y = m->group("ymin");
    auto v = y == "media" ? std::optional<int>(30) : y == "cuarto" ? std::optional<int>(15) : valor_numero(y);
    if (!v || *v > 59) return std::nullopt;
    r.minuto = *v;
  } else if (m->matched("menos")) {
    const std::string y = m->group("menos");
    auto v = y == "cuarto" ? std::optional<int>(15) : valor_numero(y);
    if (!v || *v > 59 || *v == 0) return std::nullopt;
    resta = *v;
  }
  if (r.minuto && *r.minuto > 59) return std::nullopt;
  const std::string ampm = m->group("ampm");
  const std::string franja = m->group("franja");
  if (!ampm.empty() || !franja.empty()) {
    r.franja = true;
    if (r.hora > 12) return std::nullopt;
    const bool tarde = (!ampm.empty() && ampm[0] == 'p') || franja == "tarde" || franja == "noche";
    if (tarde && r.hora < 12) r.hora += 12;
    if (franja == "noche" && r.hora == 12) r.hora = 0;
    if ((!ampm.empty() && ampm[0] == 'a') || franja == "madrugada" || franja == "manana")
      if (r.hora == 12) r.hora = 0;
  }
  if (r.hora == 24) r.hora = 0;
  if (r.hora > 23) return std::nullopt;
  if (resta > 0) {
    r.hora = (r.hora + 23) % 24;
    r.minuto = 60 - resta;
  }
  return r;
}

static std::optional<Momento> _leer_hora_alarma_propia(std::string_view texto, Momento now) {
  auto h = leer_hora_dicha(texto);
  if (!h) return std::nullopt;
  std::string t = plegar(texto);
  // "de la mañana" and "por la mañana" are a part of the day, not tomorrow.
  std::string sin_franja = re::sub(R"(\b(?:de|por)\s+la\s+manana\b)", " ", t);
  reminders::PartesMomento p = reminders::partes(now);
  auto hoy = reminders::crear_momento(p.year, p.month, p.day);
  if (!hoy) return std::nullopt;
  Momento m = *hoy + std::chrono::hours{h->hora} + std::chrono::minutes{h->minuto.value_or(0)};
  if (re::search(R"(\bpasado\s+manana\b)", sin_franja)) return reminders::sumar_dias(m, 2);
  if (re::search(R"(\bmanana\b)", sin_franja)) return reminders::sumar_dias(m, 1);
  static const std::array<const char*, 7> dias{"lunes",   "martes", "miercoles", "jueves",
                                               "viernes", "sabado", "domingo"};
  for (int d = 0; d < 7; ++d) {
    if (re::search(std::string(R"(\b)") + dias[static_cast<size_t>(d)] + R"(\b)", sin_franja)) {
      int adelante = (d - p.weekday + 7) % 7;
      Momento r = reminders::sumar_dias(m, adelante);
      if (r <= now) r = reminders::sumar_dias(r, 7);
      return r;
    }
  }
  if (m <= now) m = reminders::sumar_dias(m, 1);
  return m;
}

std::optional<std::chrono::seconds> leer_duracion(std::string_view texto) {
  // Both read the first length; the one that took more of it ("1 hora, 5 minutos y 10
  // segundos" joined by a comma) wins.
  auto suya = reminders::leer_duracion(texto);
  auto propia = _leer_duracion_propia(texto);
  if (suya && propia) return std::max(*suya, *propia);
  return suya ? suya : propia;
}

std::optional<Momento> leer_hora_alarma(std::string_view texto, Momento now, std::string* error) {
  // Only a clock time makes an alarm ("mañana" alone is no time to wake up at).
  if (!leer_hora_dicha(texto)) return std::nullopt;
  reminders::ResultadoFecha r = reminders::leer_momento(texto, now, /*leer_tarde=*/false);
  if (r.momento && *r.momento > now) return r.momento;
  // A date said outright that has passed is no alarm tomorrow.
  if (r.error && *r.error == reminders::ERROR_PASADA &&
      re::search(R"(\b\d{1,2}[/-]\d{1,2}(?:[/-]\d{2,4})?\b)", plegar(texto))) {
    if (error) *error = *r.error;
    return std::nullopt;
  }
  return _leer_hora_alarma_propia(texto, now);
}

std::string nombre_temporizador(std::string_view texto) {
  std::string l = util::minusculas(util::trim(texto));
  l = util::trim(re::sub(R"([¿?¡!.;]+)", " ", l));
  std::string resto;
  if (auto m = re::search(R"(\bpara\s+(?!(?:dentro|en)\b)(.+)$)", l)) {
    resto = m->group(1);
  } else if (auto m2 = re::search(R"(\btemporizador\s+(?:de\s+|del\s+)(.+)$)", l)) {
    resto = m2->group(1);
    if (util::empieza_con(util::trim(m2->group(0)), "temporizador del")) resto = "el " + resto;
  } else {
    return "";
  }
  resto = util::trim(resto);
  // A length of time said after the name ("la pasta de 10 minutos") is no part of it; one
  // said first ("10 minutos para la pasta") was before "para".
  std::string plegado = plegar(resto);
  if (auto d = leer_duracion(resto)) {
    static const std::string inicio =
        R"(\s*(?:\b(?:de|durante|en|por|con)\s+)?\b(?:media\s+hora|tres\s+cuartos|(?:un\s+)?cuarto\s+de\s+hora|)" +
        patron_numero() + R"(\s*(?:horas?|hrs?|h|minutos?|mins?|segundos?|segs?)\b))";
    if (auto m = re::search(inicio, plegado)) {
      // The folded text is no longer than the original; cut the original at the same
      // word count.
      const size_t palabras = util::dividir_espacios(plegado.substr(0, static_cast<size_t>(m->start()))).size();
      auto ws = util::dividir_espacios(resto);
      ws.resize(std::min(ws.size(), palabras));
      resto = util::unir(ws, " ");
    }
  }
  resto = util::strip_chars(util::trim(resto), " ,:");
  // Nothing but a length, or a filler word, is no name.
  if (resto.empty() || leer_duracion(resto) || re::fullmatch(R"((?:un|una|el|la|ya|que|mi)\s*)", plegar(resto)))
    return "";
  return resto;
}

Intencion leer_intencion(std::string_view texto) {
  const std::string t = nucleo(texto);
  const std::string crudo = plegar(texto);
  if (t.empty()) return Intencion::ninguna;
  const bool pregunta = es_pregunta(crudo);
  const bool temporizador = re::search(TEMPORIZADOR, t).has_value();
  const bool alarma = re::search(ALARMA, t).has_value();
  const bool despierta = re::search(DESPIERTAME, t).has_value();
  if (!temporizador && !alarma && !despierta) return Intencion::ninguna;

  // A cancel verb anywhere ("apaga la alarma") cancels unless the request also asks for
  // one ("pon un temporizador para apagar el horno"); one that opens the request always
  // does ("quita la alarma que pusiste").
  const bool cancelar = re::search(CANCELAR, t).has_value();
  const bool cancelar_fuerte =
      re::search(std::string(R"(^(?:y\s+|no\s+|ya\s+)?)") + CANCELAR, t).has_value() ||
      re::search(R"(^para\s+(?:el|la|los|las|ese|esa|todos|todas)\s+(?:temporizador|alarma|despertador))", t)
          .has_value();
  const bool quedan = re::search(R"(\bcuant[oa]s?\b.*\b(?:queda|quedan|falta|faltan|lleva)\b|)"
                                 R"(\bque\s+tiempo\s+(?:le\s+)?queda\b|\b(?:queda|falta)\s+mucho\b)",
                                 t)
                          .has_value();
  const bool listar =
      re::search(
          R"(\bque\s+(?:alarmas|temporizadores|despertadores)\b|\b(?:tengo|hay)\s+(?:alguna\s+|algun\s+)?)"
          R"((?:alarmas?|temporizador(?:es)?|despertador)\b|\bmis\s+(?:alarmas|temporizadores)\b|)"
          R"(\b(?:lista|listar|listame|muestra|muestrame|dime|ensename|cuales\s+son)\s+(?:las\s+|los\s+|mis\s+)?)"
          R"((?:alarmas|temporizadores)\b|\ba\s+que\s+hora\s+(?:es|suena|esta|sonara)\s+(?:mi|la)\s+alarma\b)",
          t)
          .has_value();

  if (temporizador && quedan) return Intencion::consultar_temporizador;
  if (listar) {
    if (temporizador && !alarma) return Intencion::consultar_temporizador;
    if (alarma && !cancelar_fuerte) return Intencion::listar_alarmas;
  }
  if (pregunta) return Intencion::ninguna;
  if (cancelar_fuerte || (cancelar && !re::search(CREAR, t))) {
    if (temporizador) return Intencion::cancelar_temporizador;
    if (alarma) return Intencion::quitar_alarma;
  }
  // Asking for one outright ("pon un temporizador", "una alarma a las 7"), or a verb
  // with its length or its time.
  const bool directo =
      re::search(std::string(R"((?:^|)") + CREAR +
                     R"(\s+)(?:(?:un|una|el|la|otro|otra|mi|me)\s+)?)"
                     R"((?:nuevo\s+|nueva\s+)?(?:temporizador|alarma|despertador|timer|cuenta\s+atras)\b)",
                 t)
          .has_value();
  const bool crear = re::search(CREAR, t).has_value();
  if (temporizador && (directo || (crear && leer_duracion(t)))) return Intencion::crear_temporizador;
  if (alarma && (directo || (crear && leer_hora_dicha(t)))) return Intencion::crear_alarma;
  if (despierta && leer_hora_dicha(t)) return Intencion::crear_alarma;
  return Intencion::ninguna;
}

bool pide_todos(std::string_view texto) { return re::search(R"(\btod[oa]s\b)", plegar(texto)).has_value(); }

bool es_respuesta_para_parar(std::string_view texto) {
  const std::string crudo = plegar(texto);
  if (util::contiene(crudo, "?") || util::contiene(crudo, "¿") || es_pregunta(crudo)) return false;
  const std::string t = nucleo(texto);
  if (t.empty()) return false;
  if (util::dividir_espacios(t).size() > 4) return false;
  return re::search(R"(^(?:para|parala|paralo|parar|pare|ya|vale|gracias|ok|okay|listo|basta|stop|detente|deten|)"
                    R"(silencio|calla|callate|apaga|apagala|apagalo|suficiente|entendido|de\s+acuerdo|perfecto|hecho|)"
                    R"(bien|genial|muchas\s+gracias|ya\s+esta|ya\s+voy|voy)\b)",
                    t)
      .has_value();
}

std::string hora_texto(Momento m) {
  reminders::PartesMomento p = reminders::partes(m);
  return std::to_string(p.hour) + ":" + (p.minute < 10 ? "0" : "") + std::to_string(p.minute);
}

std::string duracion_texto(std::chrono::seconds s) {
  long long total = s.count();
  if (total < 0) total = 0;
  const long long h = total / 3600, m = (total % 3600) / 60, seg = total % 60;
  std::vector<std::string> partes;
  auto parte = [&](long long n, const char* uno, const char* varios) {
    if (n > 0) partes.push_back(std::to_string(n) + " " + (n == 1 ? uno : varios));
  };
  parte(h, "hora", "horas");
  parte(m, "minuto", "minutos");
  parte(seg, "segundo", "segundos");
  if (partes.empty()) return "0 segundos";
  if (partes.size() == 1) return partes[0];
  std::string out = partes[0];
  for (size_t i = 1; i + 1 < partes.size(); ++i) out += ", " + partes[i];
  return out + " y " + partes.back();
}

}  // namespace kelo::temporizadores
