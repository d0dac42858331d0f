/*
 * Reads the date, clock time and recurrence out of Spanish reminder text, and strips those phrases
 * to leave the message. The date parser normalizes the text, answers a relative offset at once,
 * and otherwise finds the hour first, then the date through a chain of rules where the first to
 * yield a date wins, and last moves or refuses a moment already past. The message cleaner has its
 * own patterns, so a phrase taught to one side must be taught to the other. Moments are local
 * times without a zone. The mutable state shared between calls is the replaceable clock behind
 * ahora(), guarded by a mutex.
 */
#include "kelo/reminders/fechas.h"

#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "util/regex.h"
#include "util/texto.h"

namespace kelo::reminders {

using namespace std::chrono;
namespace re = util::re;

namespace {

// One row of the lookup tables. Lookups compare bytes exactly, so a word must be written as
// normalized text has it: lower case and without accents.
struct Palabra {
  const char* palabra;
  int valor;
};

constexpr std::array<Palabra, 11> NUM_UNITS{{{"cero", 0},
                                             {"uno", 1},
                                             {"una", 1},
                                             {"dos", 2},
                                             {"tres", 3},
                                             {"cuatro", 4},
                                             {"cinco", 5},
                                             {"seis", 6},
                                             {"siete", 7},
                                             {"ocho", 8},
                                             {"nueve", 9}}};
constexpr std::array<Palabra, 10> NUM_TEENS{{{"diez", 10},
                                             {"once", 11},
                                             {"doce", 12},
                                             {"trece", 13},
                                             {"catorce", 14},
                                             {"quince", 15},
                                             {"dieciseis", 16},
                                             {"diecisiete", 17},
                                             {"dieciocho", 18},
                                             {"diecinueve", 19}}};
// Tens that can be joined to a unit with "y". The table stops at fifty, which is enough for
// minutes up to 59.
constexpr std::array<Palabra, 4> NUM_TENS{{{"veinte", 20}, {"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}}};
// Written as one word in Spanish, so they are looked up whole and never go through the "tens y
// units" sum.
constexpr std::array<Palabra, 9> NUM_TWENTIES{{{"veintiuno", 21},
                                               {"veintidos", 22},
                                               {"veintitres", 23},
                                               {"veinticuatro", 24},
                                               {"veinticinco", 25},
                                               {"veintiseis", 26},
                                               {"veintisiete", 27},
                                               {"veintiocho", 28},
                                               {"veintinueve", 29}}};
// September is listed under both of its spellings.
constexpr std::array<Palabra, 13> MESES{{{"enero", 1},
                                         {"febrero", 2},
                                         {"marzo", 3},
                                         {"abril", 4},
                                         {"mayo", 5},
                                         {"junio", 6},
                                         {"julio", 7},
                                         {"agosto", 8},
                                         {"septiembre", 9},
                                         {"setiembre", 9},
                                         {"octubre", 10},
                                         {"noviembre", 11},
                                         {"diciembre", 12}}};
// Searched in this order.
constexpr std::array<const char*, 7> DIAS_SEMANA{"lunes",   "martes", "miercoles", "jueves",
                                                 "viernes", "sabado", "domingo"};

template <size_t N>
std::optional<int> _buscar(const std::array<Palabra, N>& tabla, std::string_view palabra) {
  for (const auto& p : tabla)
    if (palabra == p.palabra) return p.valor;
  return std::nullopt;
}

// Tells whether a word can belong to a clock time; the first word that cannot ends the phrase. The
// tests are on the optional, not on its value, so "cero" counts although it is worth 0. "cuarto",
// "media" and "y" have no number here and are interpreted by _hora_por_palabras.
bool _es_palabra_hora(std::string_view tok) {
  return _buscar(NUM_UNITS, tok) || _buscar(NUM_TEENS, tok) || _buscar(NUM_TENS, tok) || _buscar(NUM_TWENTIES, tok) ||
         tok == "cuarto" || tok == "media" || tok == "y";
}

// Value of a run of decimal digits (any script's digits, as \d matches them); absent
// when it does not fit.
std::optional<long long> _valor_digitos(std::string_view texto) {
  // Decoded to code points first, because digits outside ASCII take several bytes in UTF-8.
  std::u32string cps = util::a_u32(texto);
  if (cps.empty()) return std::nullopt;
  long long v = 0;
  for (char32_t cp : cps) {
    int d;
    if (cp >= U'0' && cp <= U'9') {
      d = static_cast<int>(cp - U'0');
    } else if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND) {
      // Decimal digits come in contiguous runs of whole blocks of ten.
      char32_t inicio = cp;
      // Walks back to the start of the run of digits; the distance modulo ten is the value. For
      // the Arabic-Indic digit U+0665 the run starts at U+0660, which gives 5. The modulo covers
      // scripts whose blocks of ten touch each other.
      while (inicio > 0 && utf8proc_category(static_cast<utf8proc_int32_t>(inicio - 1)) == UTF8PROC_CATEGORY_ND)
        --inicio;
      d = static_cast<int>((cp - inicio) % 10);
    } else {
      return std::nullopt;
    }
    // Tested before multiplying, so v never passes 10^15 and cannot overflow however long the run
    // of digits is.
    if (v > (1000000000000000LL - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Guards the pointer g_reloj, not the call to the clock it points to. A null pointer means the
// system clock.
std::mutex g_reloj_m;
std::shared_ptr<const std::function<Momento()>> g_reloj;

// Limits of the accepted calendar: the first day is included, the day after 9999-12-31 is not.
constexpr local_days DIA_MIN = local_days{year{1} / January / 1};
constexpr local_days DIA_FIN = local_days{year{10000} / January / 1};

// "manana" anywhere outside the phrase "por la manana".
bool _manana_suelta(const std::string& t) {
  // Also true for "pasado manana", so a caller that tells the two apart has to test that phrase
  // first.
  size_t pos = t.find("manana");
  while (pos != std::string::npos) {
    // "por la " is 7 bytes long; the check on pos keeps the subtraction from wrapping at the start
    // of the text.
    bool en_frase = pos >= 7 && t.compare(pos - 7, 7, "por la ") == 0;
    if (!en_frase) return true;
    pos = t.find("manana", pos + 1);
  }
  return false;
}

// A calendar date in the current year, moved on to the next year in which it exists
// when it lies before today; absent for a date that exists in no year (31/04, 30/02).
std::optional<local_days> _fecha_sin_anio(int anio, unsigned mes, unsigned dia, local_days hoy) {
  if (mes < 1 || mes > 12 || dia < 1) return std::nullopt;
  year_month_day_last ultimo{year{2000} / month{mes} / last};  // leap year: longest month
  if (dia > unsigned(ultimo.day())) return std::nullopt;
  year_month_day f{year{anio} / month{mes} / day{dia}};
  if (f.ok() && local_days{f} >= hoy) return local_days{f};
  // Past dates and 29 February in a common year end up here. Eight years are enough for the
  // longest gap between leap days, as from 2096 to 2104. Asked in March 2026, 29/02 gives
  // 2028-02-29.
  for (int a = anio + 1; a <= anio + 8; ++a) {
    year_month_day g{year{a} / month{mes} / day{dia}};
    if (g.ok()) return local_days{g};
  }
  return std::nullopt;
}

// Holds the same words as the four number tables. A word added only to the tables would be
// understood as a time but left behind in the message. The alternation is not grouped, so whoever
// embeds it must put it in parentheses.
const std::string& _alternativa_numeros() {
  static const std::string s =
      "cero|uno|una|dos|tres|cuatro|cinco|seis|siete|ocho|nueve|diez|once|doce|trece|catorce|quince|"
      "dieciseis|diecisiete|dieciocho|diecinueve|veinte|treinta|cuarenta|cincuenta|veintiuno|veintidos|"
      "veintitres|veinticuatro|veinticinco|veintiseis|veintisiete|veintiocho|veintinueve";
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Calendar helpers

PartesMomento partes(Momento m) {
  PartesMomento p;
  // floor, not truncation, keeps a moment before 1970 in its own day, so the time of day m - d is
  // never negative.
  local_days d = floor<days>(m);
  year_month_day ymd{d};
  hh_mm_ss<microseconds> t{m - d};
  p.year = int(ymd.year());
  p.month = unsigned(ymd.month());
  p.day = unsigned(ymd.day());
  p.hour = static_cast<int>(t.hours().count());
  p.minute = static_cast<int>(t.minutes().count());
  p.second = static_cast<int>(t.seconds().count());
  p.microsecond = static_cast<int>(t.subseconds().count());
  // ISO numbers Monday 1 to Sunday 7; subtracting one gives 0 to 6, the same index as in
  // DIAS_SEMANA.
  p.weekday = static_cast<int>(weekday{d}.iso_encoding()) - 1;
  return p;
}

// Refuses values out of range instead of carrying them over: 31/04, 24:00 and second 60 give no
// moment. parsear_iso relies on this for its range checks.
std::optional<Momento> crear_momento(int anio, unsigned mes, unsigned dia, int hora, int minuto, int segundo,
                                     int micro) {
  if (anio < 1 || anio > 9999) return std::nullopt;
  year_month_day f{year{anio} / month{mes} / day{dia}};
  if (!f.ok()) return std::nullopt;
  if (hora < 0 || hora > 23 || minuto < 0 || minuto > 59 || segundo < 0 || segundo > 59 || micro < 0 || micro > 999999)
    return std::nullopt;
  return Momento{local_days{f}} + hours{hora} + minutes{minuto} + seconds{segundo} + microseconds{micro};
}

bool momento_valido(Momento m) { return m >= Momento{DIA_MIN} && m < Momento{DIA_FIN}; }

// With no zone in the moment a day is exactly 24 hours, so the clock time stays the same. The
// result is not checked against the calendar limits; momento_valido does that.
Momento sumar_dias(Momento m, long long n) { return m + days{n}; }

std::string formatear_iso(Momento m) {
  PartesMomento p = partes(m);
  char buf[64];
  // The fraction is written only when it is not zero, always with six digits. parsear_iso reads
  // both forms back.
  if (p.microsecond)
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.microsecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

// Accepts a date alone (midnight), or a date with HH:MM, optional seconds and a fraction of one to
// six digits. Anything left over, a zone suffix included, makes the whole text invalid.
std::optional<Momento> parsear_iso(std::string_view s) {
  // Reads exactly n ASCII digits at pos, and gives nothing when the text is too short or another
  // character appears. Signs and spaces are therefore refused.
  auto num = [&](size_t pos, size_t n) -> std::optional<int> {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2);
  // The digit groups are tested first: when they exist the text has at least ten characters, so
  // reading s[4] and s[7] stays within bounds.
  if (!y || !mo || !d || s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int h = 0, mi = 0, se = 0, us = 0;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    auto hh = num(11, 2), mm = num(14, 2);
    if (!hh || !mm || s.size() < 16 || s[13] != ':') return std::nullopt;
    h = *hh;
    mi = *mm;
    size_t pos = 16;
    if (pos < s.size()) {
      if (s[pos] != ':') return std::nullopt;
      auto ss = num(pos + 1, 2);
      if (!ss) return std::nullopt;
      se = *ss;
      pos += 3;
      if (pos < s.size()) {
        if (s[pos] != '.') return std::nullopt;
        size_t n = s.size() - pos - 1;
        if (n < 1 || n > 6) return std::nullopt;
        auto f = num(pos + 1, n);
        if (!f) return std::nullopt;
        us = *f;
        // Scales the fraction to microseconds by its number of digits: ".5" is read as 5 and
        // multiplied by ten five times, giving 500000.
        for (size_t i = n; i < 6; ++i) us *= 10;
      }
    }
  }
  return crear_momento(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d), h, mi, se, us);
}

// Replaces the %Y %m %d %H %M %S and %% marks and copies the rest. An unknown mark comes out
// unchanged with its percent sign, and so does a lone "%" at the end.
std::string formatear(Momento m, std::string_view formato) {
  PartesMomento p = partes(m);
  std::string out;
  char buf[16];
  for (size_t i = 0; i < formato.size(); ++i) {
    char c = formato[i];
    if (c != '%' || i + 1 == formato.size()) {
      out += c;
      continue;
    }
    char f = formato[++i];
    switch (f) {
      case 'Y':
        std::snprintf(buf, sizeof buf, "%04d", p.year);
        break;
      case 'm':
        std::snprintf(buf, sizeof buf, "%02u", p.month);
        break;
      case 'd':
        std::snprintf(buf, sizeof buf, "%02u", p.day);
        break;
      case 'H':
        std::snprintf(buf, sizeof buf, "%02d", p.hour);
        break;
      case 'M':
        std::snprintf(buf, sizeof buf, "%02d", p.minute);
        break;
      case 'S':
        std::snprintf(buf, sizeof buf, "%02d", p.second);
        break;
      case '%':
        std::snprintf(buf, sizeof buf, "%%");
        break;
      default:
        std::snprintf(buf, sizeof buf, "%%%c", f);
        break;
    }
    out += buf;
  }
  return out;
}

Momento momento_local(system_clock::time_point tp) {
  auto us_total = duration_cast<microseconds>(tp.time_since_epoch());
  // Rounded down so that the remainder added at the end is never negative: -0.25 s splits into
  // second -1 plus 750000 microseconds.
  auto s_total = floor<seconds>(us_total);
  std::time_t t = static_cast<std::time_t>(s_total.count());
  std::tm tm{};
  // The reentrant form fills a local struct, so threads do not share a result buffer.
  localtime_r(&t, &tm);
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
  year_month_day f{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                   day{static_cast<unsigned>(tm.tm_mday)}};
  return Momento{local_days{f}} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{sec} + (us_total - s_total);
}

Momento ahora() {
  std::shared_ptr<const std::function<Momento()>> r;
  {
    // Only the pointer is copied under the lock; the clock runs after it is released. It may thus
    // call fijar_reloj itself without deadlock, and the copy keeps it alive if another thread
    // replaces it meanwhile.
    std::lock_guard<std::mutex> lk(g_reloj_m);
    r = g_reloj;
  }
  if (r && *r) return (*r)();
  return momento_local(system_clock::now());
}

// Installs the clock that ahora() uses; an empty function restores the system clock. A new object
// is stored each time, so a call already running keeps the old one.
void fijar_reloj(std::function<Momento()> reloj) {
  std::lock_guard<std::mutex> lk(g_reloj_m);
  if (reloj)
    g_reloj = std::make_shared<const std::function<Momento()>>(std::move(reloj));
  else
    g_reloj.reset();
}

// ---------------------------------------------------------------------------------------
// Number words and clock times in words

std::optional<int> _parse_num_words(const std::vector<std::string>& tokens) {
  // Understands one number word or "tens y units": {"treinta", "y", "cinco"} gives 35. Two words,
  // or a first word that is not a ten, give nothing; words after the third are ignored.
  if (tokens.empty()) return std::nullopt;
  if (tokens.size() == 1) {
    const std::string& t = tokens[0];
    if (auto v = _buscar(NUM_UNITS, t)) return v;
    if (auto v = _buscar(NUM_TEENS, t)) return v;
    if (auto v = _buscar(NUM_TWENTIES, t)) return v;
    return _buscar(NUM_TENS, t);
  }
  if (tokens.size() >= 3 && tokens[1] == "y") {
    auto decenas = _buscar(NUM_TENS, tokens[0]);
    auto unidades = _buscar(NUM_UNITS, tokens[2]);
    if (decenas && unidades) return *decenas + *unidades;
  }
  return std::nullopt;
}

namespace {

// A clock time in words and the byte offset in `t_norm` where its last word ends.
struct HoraEnPalabras {
  int hora = 0, minuto = 0;
  // Lets the caller look for a part of the day right after the time.
  size_t fin = 0;
};

std::optional<HoraEnPalabras> _hora_por_palabras(const std::string& t_norm) {
  // Takes the whole run of letters and spaces after "a las", then keeps its leading time words. In
  // "a las ocho y media con pan" the run is "ocho y media con pan", "con" stops the loop, and the
  // result is 8:30.
  auto m = re::search(R"(\b(?:a\s+las?|para\s+las?)\s+([a-z\s]+)\b)", t_norm);
  if (!m) return std::nullopt;
  const std::string corrida = m->group(1);
  std::vector<std::string> tomados;
  size_t fin = 0;
  for (const auto& tok : re::compilar("[a-z]+").finditer(corrida)) {
    // Five words fit the longest form, "ocho y treinta y cinco".
    if (tomados.size() >= 5 || !_es_palabra_hora(tok.group())) break;
    tomados.push_back(tok.group());
    // The token's offset is relative to the run, so the start of the run is added to get an offset
    // in t_norm.
    fin = static_cast<size_t>(m->start(1) + tok.end());
  }
  if (tomados.empty()) return std::nullopt;
  // The hour comes from the first word alone, so "a las veinte y cinco" is 20:05. Its range is not
  // checked here: the date parser refuses an hour above 23.
  auto hora = _parse_num_words({tomados[0]});
  if (!hora) return std::nullopt;
  if (tomados.size() == 1) return HoraEnPalabras{*hora, 0, fin};
  std::vector<std::string> resto(tomados.begin() + 1, tomados.end());
  auto tiene = [&](const char* w) {
    for (const auto& t : resto)
      if (t == w) return true;
    return false;
  };
  int minuto;
  if (tiene("media")) {
    minuto = 30;
  } else if (tiene("cuarto")) {
    minuto = 15;
  } else {
    // "ocho y diez": the "y" joining hour and minutes is skipped.
    if (resto.size() >= 2 && resto[0] == "y") resto.erase(resto.begin());
    // What remains after the joining "y" is read as a number: "y treinta y cinco" becomes 35.
    // Words that form no number leave the minutes at 0.
    minuto = _parse_num_words(resto).value_or(0);
  }
  return HoraEnPalabras{*hora, minuto, fin};
}

}  // namespace

std::optional<std::pair<int, int>> _extraer_hora_por_palabras(const std::string& t_norm) {
  auto h = _hora_por_palabras(t_norm);
  if (!h) return std::nullopt;
  return std::make_pair(h->hora, h->minuto);
}

// ---------------------------------------------------------------------------------------
// Recurrence

std::optional<Recurrencia> _parse_recurrencia(const std::string& t_norm) {
  if (re::search(R"(\b(todos?\s+los?\s+dias|todos?\s+los?\s+d[ií]as|cada\s+dia|cada\s+d[ií]a|diario)\b)", t_norm))
    return Recurrencia{"daily", std::nullopt};
  auto m = re::search(
      R"(\b(?:todos?\s+los?|cada)\s+(lunes|martes|miercoles|miércoles|jueves|viernes|sabado|sábado|domingo)s?\b)",
      t_norm);
  if (m) {
    // The pattern also accepts accented names, and the table has none, so the match is normalized
    // before comparing.
    std::string nombre = util::_normalizar_texto(m->group(1));
    for (size_t i = 0; i < DIAS_SEMANA.size(); ++i)
      if (nombre == DIAS_SEMANA[i]) return Recurrencia{"weekly", static_cast<int>(i)};
  }
  return std::nullopt;
}

Momento _siguiente_recurrencia(Momento base, const std::string& repeat, std::optional<int> weekday) {
  // Counts from base, not from the present, and keeps its clock time. Anything but a weekly repeat
  // with a weekday advances one day.
  if (repeat == "weekly" && weekday) return base + days{7};
  return base + days{1};
}

// ---------------------------------------------------------------------------------------
// Date and time of a reminder

ResultadoFecha _parse_recordatorio_datetime(const std::string& texto) {
  return _parse_recordatorio_datetime(texto, ahora());
}

ResultadoFecha _parse_recordatorio_datetime(const std::string& texto, Momento now) {
  const std::string t_norm = util::_normalizar_texto(texto);
  auto error = [](const char* e) { return ResultadoFecha{std::nullopt, std::string(e)}; };

  // Relative offset: returned as it is, nothing else of the text is read.
  if (auto m = re::search(R"(\b(?:en|dentro de)\s+(\d+)\s*(minuto|minutos|hora|horas|dia|dias)\b)", t_norm)) {
    auto n = _valor_digitos(m->group(1));
    const std::string unidad = m->group(2);
    // Minutes per unit: "en 2 horas" becomes 120 minutes and "en 3 dias" 4320.
    long long por_unidad = util::contiene(unidad, "minuto") ? 1 : util::contiene(unidad, "hora") ? 60 : 1440;
    // Beyond the calendar (year 9999) there is no date to give.
    constexpr long long MAX_MINUTOS = 10000LL * 366 * 1440;
    // Dividing the limit instead of multiplying n keeps the product within MAX_MINUTOS, which
    // still fits when converted to microseconds.
    if (!n || *n > MAX_MINUTOS / por_unidad) return error(ERROR_FECHA);
    Momento r = now + minutes{*n * por_unidad};
    // "en 0 minutos" would give the present moment; a reminder has to lie after it.
    if (r <= now) r = now + minutes{1};
    if (!momento_valido(r)) return error(ERROR_FECHA);
    return ResultadoFecha{r, std::nullopt};
  }

  // Clock time, with the offset where the phrase that gave it ends.
  std::optional<int> hora;
  int minuto = 0;
  // Set when am, pm or a part of the day fixes the half of the day. It later prevents a past hour
  // of today from being read as an afternoon one.
  bool mer_specified = false;
  size_t fin_hora = 0;
  // Hour and minutes separated by a space, "a las 8 30". It goes first because the next pattern
  // would also match, take only the 8 and lose the minutes.
  if (auto m = re::search(R"(\b(?:a\s+las?|para\s+las?)\s*(\d{1,2})\s+(\d{2})\b)", t_norm)) {
    auto h = _valor_digitos(m->group(1)), mi = _valor_digitos(m->group(2));
    if (h && mi) {
      hora = static_cast<int>(*h);
      minuto = static_cast<int>(*mi);
      fin_hora = static_cast<size_t>(m->end());
    }
  }
  if (!hora) {
    // The meridiem may end in a period ("p.m."), so the end is "no word character
    // follows" rather than a word boundary.
    if (auto m = re::search(R"(\b(?:a\s+las?|para\s+las?)\s*(\d{1,2})(?::(\d{2}))?\s*(am|pm|a\.m\.|p\.m\.)?(?!\w))",
                            t_norm)) {
      auto h = _valor_digitos(m->group(1));
      auto mi = m->matched(2) ? _valor_digitos(m->group(2)) : std::optional<long long>(0);
      if (h && mi) {
        hora = static_cast<int>(*h);
        minuto = static_cast<int>(*mi);
        fin_hora = static_cast<size_t>(m->end());
        if (m->matched(3)) {
          mer_specified = true;
          std::string mer = util::reemplazar_todo(m->group(3), ".", "");
          // Twelve is the special case: "12 pm" stays 12 and "12 am" becomes 0, while "5 pm"
          // becomes 17. An hour already in 24-hour form, such as "17 pm", is left alone.
          if (mer == "pm" && *hora < 12) *hora += 12;
          if (mer == "am" && *hora == 12) hora = 0;
        }
      }
    }
  }
  if (!hora) {
    // Words are tried only when the digits gave no hour.
    if (auto hp = _hora_por_palabras(t_norm)) {
      hora = hp->hora;
      minuto = hp->minuto;
      fin_hora = hp->fin;
    }
  }

  // A part of the day right after that clock time says which half of the day it is:
  // "a las 5 de la tarde" is 17:00, "a las 5 de la mañana" stays 05:00. The phrase is
  // no day word ("mañana") and no date ("5 de la ..."), so the date rules do not see it.
  std::string t_fecha = t_norm;
  // Remembers that the hour 0 belongs to the day after the one named; the day is added once the
  // date is known.
  bool medianoche_siguiente = false;
  if (hora) {
    if (auto f = re::compilar(R"(\s+(?:de|por)\s+la\s+(tarde|noche|manana|madrugada)\b)").match(t_norm, fin_hora)) {
      const std::string franja = f->group(1);
      mer_specified = true;
      if ((franja == "tarde" || franja == "noche") && *hora >= 1 && *hora < 12) *hora += 12;
      // "las doce de la noche" is the midnight that ends the day named.
      if (franja == "noche" && *hora == 12) {
        hora = 0;
        medianoche_siguiente = true;
      }
      // Unlike "de la noche", this midnight opens the day named, so no day is added.
      if (franja == "madrugada" && *hora == 12) hora = 0;
      // t_fecha is still an exact copy of t_norm here, so the offsets fit both. A space takes the
      // phrase's place to keep the words around it apart.
      t_fecha.replace(static_cast<size_t>(f->start()), static_cast<size_t>(f->end() - f->start()), " ");
    }
  }

  const local_days hoy = floor<days>(now);
  const PartesMomento pn = partes(now);
  std::optional<local_days> fecha;
  // How the date was given, which decides what happens if the moment has passed: "absoluta" is an
  // error, "semana" may move a week, "relativa" moves a day or, for today, half a day.
  std::string fuente;
  bool allow_today = false;

  // Day words.
  if (util::contiene(t_fecha, "pasado manana")) {
    // Must come before the next test, which "pasado manana" would satisfy too.
    fecha = hoy + days{2};
  } else if (_manana_suelta(t_fecha)) {
    fecha = hoy + days{1};
  } else if (util::contiene(t_fecha, "hoy")) {
    fecha = hoy;
  }
  if (fecha) fuente = "relativa";

  // Numeric date: day/month[/year].
  if (!fecha) {
    if (auto m = re::search(R"(\b(\d{1,2})[/-](\d{1,2})(?:[/-](\d{2,4}))?\b)", t_fecha)) {
      auto d = _valor_digitos(m->group(1)), mo = _valor_digitos(m->group(2));
      if (d && mo) {
        if (m->matched(3)) {
          auto y = _valor_digitos(m->group(3));
          if (y) {
            // A year below 100 is taken in the 2000s: 5/1/27 is 5 January 2027.
            long long anio = *y < 100 ? *y + 2000 : *y;
            year_month_day f{year{static_cast<int>(anio)} / month{static_cast<unsigned>(*mo)} /
                             day{static_cast<unsigned>(*d)}};
            // A date that does not exist leaves fecha empty, so the later rules still get their
            // turn. A written year is never moved on.
            if (anio >= 1 && anio <= 9999 && f.ok()) fecha = local_days{f};
          }
        } else {
          fecha = _fecha_sin_anio(pn.year, static_cast<unsigned>(*mo), static_cast<unsigned>(*d), hoy);
        }
      }
      if (fecha) fuente = "absoluta";
    }
  }

  // Named-month date: only the first "<n> de <word>" counts.
  if (!fecha) {
    if (auto m = re::search(R"(\b(\d{1,2})\s+de\s+([a-z]+)\b)", t_fecha)) {
      auto mes = _buscar(MESES, m->group(2));
      auto d = _valor_digitos(m->group(1));
      if (mes && d) fecha = _fecha_sin_anio(pn.year, static_cast<unsigned>(*mes), static_cast<unsigned>(*d), hoy);
      if (fecha) fuente = "absoluta";
    }
  }

  // Weekday: table order decides.
  if (!fecha) {
    for (size_t i = 0; i < DIAS_SEMANA.size(); ++i) {
      // "sabados" and "domingos" (plural) name the weekday as well.
      if (!re::search(std::string("\\b") + DIAS_SEMANA[i] + "s?\\b", t_fecha)) continue;
      // "este lunes" said on a Monday may mean today; plain "lunes" means the one a week later.
      allow_today = util::contiene(t_norm, "este") || util::contiene(t_norm, "esta") || util::contiene(t_norm, "hoy");
      // Days ahead, 0 to 6. On a Thursday (3), "lunes" (0) gives (0 - 3 + 7) % 7 = 4, the coming
      // Monday.
      int adelante = (static_cast<int>(i) - pn.weekday + 7) % 7;
      if (adelante == 0 && !allow_today) adelante = 7;
      fecha = hoy + days{adelante};
      fuente = "semana";
      break;
    }
  }

  // With no other date, "a las 9 de la mañana" still names tomorrow, as it always has.
  if (!fecha && t_fecha != t_norm && _manana_suelta(t_norm)) {
    fecha = hoy + days{1};
    fuente = "relativa";
  }

  // A daily reminder without a day of its own starts today (or tomorrow once its
  // hour has passed).
  if (!fecha) {
    auto rec = _parse_recurrencia(t_norm);
    // A weekly reminder needs no case here: the weekday it names has already given a date.
    if (rec && rec->repeat == "daily") {
      fecha = hoy;
      fuente = "relativa";
    }
  }

  if (!fecha) return error(ERROR_FECHA);

  // Without a clock time the part of the day picks the hour: "manana por la tarde" is tomorrow at
  // 18:00. With neither, the default hour applies.
  if (!hora) {
    minuto = 0;
    if (util::contiene(t_norm, "por la tarde"))
      hora = 18;
    else if (util::contiene(t_norm, "por la noche"))
      hora = 20;
    else if (util::contiene(t_norm, "por la manana"))
      hora = 9;
  }
  if (!hora) hora = RECORDATORIO_HORA_DEFAULT;

  // The patterns take any two digits, so "a las 25" or "a las 8:75" is refused here.
  if (*hora < 0 || *hora > 23 || minuto < 0 || minuto > 59) return error(ERROR_HORA);
  Momento momento = Momento{*fecha} + hours{*hora} + minutes{minuto};
  if (medianoche_siguiente) momento = momento + days{1};

  if (momento <= now) {
    // "hoy a las 5" asked at 15:00 is 05:00, already past, so it is read as 17:00. Asked at 18:00
    // both readings are past and it becomes 05:00 tomorrow.
    if (util::contiene(t_norm, "hoy") && !mer_specified && *hora < 12) {
      Momento tarde = momento + hours{12};
      if (floor<days>(tarde) == floor<days>(momento) && tarde > now)
        momento = tarde;
      else
        momento = momento + days{1};
    } else if (fuente == "absoluta") {
      // Reached when the written year is past, or when the date is today and its hour has gone by.
      return error(ERROR_PASADA);
    } else if (fuente == "semana" && allow_today) {
      // A weekday allowed to be today, with its hour gone by, waits for the same day next week.
      momento = momento + days{7};
    } else {
      // One day is enough: a relative date is never before today, so the moved moment falls
      // tomorrow or later.
      momento = momento + days{1};
    }
  }
  if (!momento_valido(momento)) return error(ERROR_FECHA);
  return ResultadoFecha{momento, std::nullopt};
}

// ---------------------------------------------------------------------------------------
// The reminder's message

std::string _limpiar_texto_recordatorio(const std::string& resto) {
  if (resto.empty()) return "";
  // This and the other static strings and patterns are built once, on the first call.
  static const std::string NUM = _alternativa_numeros();
  static const std::string UNIDADES = "uno|una|dos|tres|cuatro|cinco|seis|siete|ocho|nueve";
  static const std::string DECENAS = "veinte|treinta|cuarenta|cincuenta";
  // The part of the day said right after a clock time goes with it ("a las 5 de la tarde").
  static const std::string FRANJA = R"((?:\s+(?:de|por)\s+la\s+(?:mañana|manana|madrugada|tarde|noche)\b)?)";
  // A clock time in words takes along the minutes joined by "y" ("y cinco", "y media",
  // "y cuarto", "y diez") or a compound "treinta y cinco". A bare number word after the
  // hour stays: in "a las ocho una reunión" it belongs to the message.
  static const std::string HORA_PALABRAS = R"(\b(a\s+las?|para\s+las?)\s+()" + NUM +
                                           R"()(?:\s+(?:y\s+(?:media|cuarto|)" + NUM + R"()|(?:)" + DECENAS +
                                           R"()\s+y\s+(?:)" + UNIDADES + R"()))?\b)" + FRANJA;
  // Applied in order, longer phrases before their parts. "cada lunes" goes before the bare
  // weekday, and the last pattern, which removes a lone "la" or "mañana", would break "a la una"
  // and "por la tarde" if it ran earlier. Both accented and plain spellings appear because the
  // text is not normalized here.
  static const std::vector<std::string> PATRONES = {
      R"(\b(?:todos?\s+los?\s+dias|todos?\s+los?\s+d[ií]as|cada\s+dia|cada\s+d[ií]a|diario)\b)",
      R"(\b(?:todos?\s+los?|cada)\s+(lunes|martes|miercoles|miércoles|jueves|viernes|sabado|sábado|domingo)s?\b)",
      R"(\b(lunes|martes|miercoles|miércoles|jueves|viernes|sabado|sábado|domingo)s?\b)",
      R"(\b(\d{1,2})\s+de\s+(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|setiembre|octubre|noviembre|diciembre)\b)",
      R"(\b(a\s+las?|para\s+las?)\s*\d{1,2}\s+\d{2}\b)" + FRANJA,
      R"(\b(a\s+las?|para\s+las?)\s*\d{1,2}(:\d{2})?\s*(am|pm|a\.m\.|p\.m\.)?(?!\w))" + FRANJA,
      HORA_PALABRAS,
      R"(\b(por\s+la\s+(mañana|manana|tarde|noche))\b)",
      R"(\b(?:en|dentro de)\s+\d+\s*(minuto|minutos|hora|horas|dia|dias)\b)",
      R"(\b(pasado\s+mañana|pasado\s+manana|mañana|manana|hoy|este|esta|el|la)\b)",
  };
  std::string s = resto;
  // Each match becomes a space so that the words around it do not join. "mañana a las 8:30 que
  // compre pan" is left as "que compre pan" with extra spaces, and the steps below reduce it to
  // "compre pan".
  for (const auto& p : PATRONES) s = re::sub(p, " ", s, util::Regex::IGNORECASE);
  s = re::sub(R"(\s+)", " ", s);
  s = util::strip_chars(s, " ,.;");
  // Runs after the ends are trimmed, because a leading space or comma would keep "^" from
  // matching. It removes just one linking word, so a second one stays in the message.
  s = re::sub(R"(^(que|de|para)\s+)", "", s, util::Regex::IGNORECASE, 1);
  return util::trim(s);
}

}  // namespace kelo::reminders
