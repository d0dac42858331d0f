/*
 * Reads Spanish phrases into local date-times and durations, and strips those phrases from a
 * reminder's message. Parsing works on folded text in a fixed order: a relative offset ends it at
 * once; otherwise the clock time is read, a part of the day adjusts it and is cut from the text
 * the date rules see, a date is looked for, and _fase_combinar joins both into a moment after
 * `now`. Byte offsets passed between the phases refer to that same folded text. The message
 * cleaner works on the typed text with its own patterns, which have to accept the same phrases.
 * The only changeable shared state is the replaceable clock, behind a mutex.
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

// One row of the word tables. The words are written without accents, since they are compared with
// folded text.
struct Palabra {
  const char* palabra;
  int valor;
};

// "una" is here for "a la una". The short "un" is not, and _valor_numero handles it for durations.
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
// Tens that take their units with "y" ("treinta y cinco"); the twenties have single words and a
// table of their own.
constexpr std::array<Palabra, 4> NUM_TENS{{{"veinte", 20}, {"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}}};
constexpr std::array<Palabra, 9> NUM_TWENTIES{{{"veintiuno", 21},
                                               {"veintidos", 22},
                                               {"veintitres", 23},
                                               {"veinticuatro", 24},
                                               {"veinticinco", 25},
                                               {"veintiseis", 26},
                                               {"veintisiete", 27},
                                               {"veintiocho", 28},
                                               {"veintinueve", 29}}};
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

// A missing word gives an empty optional and not 0, which is the value of "cero".
template <size_t N>
std::optional<int> _buscar(const std::array<Palabra, N>& tabla, std::string_view palabra) {
  for (const auto& p : tabla)
    if (palabra == p.palabra) return p.valor;
  return std::nullopt;
}

// The || tests whether a value is present, so "cero" counts as a clock word although its value is
// 0.
bool _es_palabra_hora(std::string_view tok) {
  return _buscar(NUM_UNITS, tok) || _buscar(NUM_TEENS, tok) || _buscar(NUM_TENS, tok) || _buscar(NUM_TWENTIES, tok) ||
         tok == "cuarto" || tok == "media" || tok == "y";
}

// Value of a run of decimal digits (any script's digits, as \d matches them); absent
// when it does not fit.
std::optional<long long> _valor_digitos(std::string_view texto) {
  // Empty text, a character that is not a digit, and a number that is too large all give an empty
  // result.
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
      // Walks back to the first digit of the run and counts from there: U+0663 lies 3 after
      // U+0660, so it is 3. The % 10 serves runs of several blocks: U+1D7D8 lies 10 after U+1D7CE
      // and is a 0 again.
      while (inicio > 0 && utf8proc_category(static_cast<utf8proc_int32_t>(inicio - 1)) == UTF8PROC_CATEGORY_ND)
        --inicio;
      d = static_cast<int>((cp - inicio) % 10);
    } else {
      return std::nullopt;
    }
    // Tested before multiplying, so v never exceeds 10^15 and callers can go on calculating
    // without overflow.
    if (v > (1000000000000000LL - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::mutex g_reloj_m;
// A shared pointer lets ahora() copy it under the lock and call the function after releasing it.
// Null means the system clock.
std::shared_ptr<const std::function<Momento()>> g_reloj;

// The range is the years 1 to 9999: DIA_MIN belongs to it and DIA_FIN is the first day outside.
// Within it a year always fits the four digits that the ISO text uses.
constexpr local_days DIA_MIN = local_days{year{1} / January / 1};
constexpr local_days DIA_FIN = local_days{year{10000} / January / 1};

// A calendar date in the current year, moved on to the next year in which it exists
// when it lies before today; absent for a date that exists in no year (31/04, 30/02).
std::optional<local_days> _fecha_sin_anio(int anio, unsigned mes, unsigned dia, local_days hoy) {
  if (mes < 1 || mes > 12 || dia < 1) return std::nullopt;
  year_month_day_last ultimo{year{2000} / month{mes} / last};  // leap year: longest month
  if (dia > unsigned(ultimo.day())) return std::nullopt;
  // On 10 May 2025, "3/4" has passed and gives 3 April 2026, while "29/2" does not exist in 2025
  // and goes to 2028 in the loop below.
  year_month_day f{year{anio} / month{mes} / day{dia}};
  if (f.ok() && local_days{f} >= hoy) return local_days{f};
  // Eight years are enough: leap years are at most eight apart, as from 2096 to 2104, because 2100
  // is not one.
  for (int a = anio + 1; a <= anio + 8; ++a) {
    year_month_day g{year{a} / month{mes} / day{dia}};
    if (g.ok()) return local_days{g};
  }
  return std::nullopt;
}

// Must hold the words of the four number tables: a word added to a table alone is not matched by
// the patterns built from this list.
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
  // floor rounds towards the past also before 1970, so the time of day left over is never
  // negative.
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
  // ISO counts Monday as 1; subtracting 1 gives 0 to 6, the same positions as in DIAS_SEMANA.
  p.weekday = static_cast<int>(weekday{d}.iso_encoding()) - 1;
  return p;
}

std::optional<Momento> crear_momento(int anio, unsigned mes, unsigned dia, int hora, int minuto, int segundo,
                                     int micro) {
  // Checks everything before building the value, because chrono would carry 24:00 or minute 75
  // over into the next unit without complaint. The 30th of February, hour 24 and second 60 all
  // give an empty result.
  if (anio < 1 || anio > 9999) return std::nullopt;
  year_month_day f{year{anio} / month{mes} / day{dia}};
  if (!f.ok()) return std::nullopt;
  if (hora < 0 || hora > 23 || minuto < 0 || minuto > 59 || segundo < 0 || segundo > 59 || micro < 0 || micro > 999999)
    return std::nullopt;
  return Momento{local_days{f}} + hours{hora} + minutes{minuto} + seconds{segundo} + microseconds{micro};
}

bool momento_valido(Momento m) { return m >= Momento{DIA_MIN} && m < Momento{DIA_FIN}; }

// A Momento carries no time zone, so the clock time stays the same even across a change to summer
// time.
Momento sumar_dias(Momento m, long long n) { return m + days{n}; }

std::string formatear_iso(Momento m) {
  PartesMomento p = partes(m);
  char buf[64];
  // The fraction is written only when it is not zero, with all six digits: "2025-05-10T09:00:00"
  // or "2025-05-10T09:00:00.000250". parsear_iso reads both forms.
  if (p.microsecond)
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.microsecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

// Accepts a date alone, or one followed by "T" or a space and HH:MM, then optional seconds and one
// to six fraction digits. Anything left over, such as a "Z" or an offset, makes the whole text
// invalid.
std::optional<Momento> parsear_iso(std::string_view s) {
  auto num = [&](size_t pos, size_t n) -> std::optional<int> {
    // The length is checked here, so positions past the end give an empty result instead of a bad
    // read.
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2);
  if (!y || !mo || !d || s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int h = 0, mi = 0, se = 0, us = 0;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    auto hh = num(11, 2), mm = num(14, 2);
    if (!hh || !mm || s.size() < 16 || s[13] != ':') return std::nullopt;
    h = *hh;
    mi = *mm;
    // 16 is the position just after "HH:MM"; pos then points at the ":" of the seconds, and 3
    // further on at the "." of the fraction.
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
        // Scales the fraction to microseconds: ".5" is read as 5 with n = 1, and five
        // multiplications make it 500000.
        for (size_t i = n; i < 6; ++i) us *= 10;
      }
    }
  }
  // So far only the shape was checked; month 13 or hour 25 is turned down here.
  return crear_momento(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d), h, mi, se, us);
}

// Handles seven codes itself instead of calling strftime. An unknown code is copied with its
// percent sign, and a lone "%" at the end stays as it is.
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
  // floor, so that before 1970 the remainder added at the end is still a positive part of a
  // second.
  auto s_total = floor<seconds>(us_total);
  std::time_t t = static_cast<std::time_t>(s_total.count());
  std::tm tm{};
  // The system's time zone is applied here; what comes out is plain local clock time.
  localtime_r(&t, &tm);
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
  year_month_day f{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                   day{static_cast<unsigned>(tm.tm_mday)}};
  return Momento{local_days{f}} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{sec} + (us_total - s_total);
}

Momento ahora() {
  std::shared_ptr<const std::function<Momento()>> r;
  {
    std::lock_guard<std::mutex> lk(g_reloj_m);
    // Only the pointer is copied under the lock. The function runs outside it, so it may itself
    // call fijar_reloj, and a replacement made meanwhile does not destroy it.
    r = g_reloj;
  }
  if (r && *r) return (*r)();
  return momento_local(system_clock::now());
}

void fijar_reloj(std::function<Momento()> reloj) {
  std::lock_guard<std::mutex> lk(g_reloj_m);
  // An empty function brings the system clock back, rather than storing something that cannot be
  // called.
  if (reloj)
    g_reloj = std::make_shared<const std::function<Momento()>>(std::move(reloj));
  else
    g_reloj.reset();
}

// ---------------------------------------------------------------------------------------
// Number words and clock times in words

std::optional<int> _parse_num_words(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return std::nullopt;
  if (tokens.size() == 1) {
    const std::string& t = tokens[0];
    if (auto v = _buscar(NUM_UNITS, t)) return v;
    if (auto v = _buscar(NUM_TEENS, t)) return v;
    if (auto v = _buscar(NUM_TWENTIES, t)) return v;
    return _buscar(NUM_TENS, t);
  }
  // "treinta y cinco" gives 30 + 5. Words after the third are ignored, and two words alone never
  // form a number.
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
  size_t fin = 0;
};

// Reads the hour after "a las" or "para las" when it is said in words, together with the minutes
// that follow. The range is not checked here; _fase_combinar refuses an hour above 23.
std::optional<HoraEnPalabras> _hora_por_palabras(const std::string& t_norm) {
  auto m = re::search(R"(\b(?:a\s+las?|para\s+las?)\s+([a-z\s]+)\b)", t_norm);
  if (!m) return std::nullopt;
  const std::string corrida = m->group(1);
  std::vector<std::string> tomados;
  size_t fin = 0;
  for (const auto& tok : re::compilar("[a-z]+").finditer(corrida)) {
    // Stops at the first word that does not belong to a time: in "a las ocho y media llamar" it
    // takes "ocho", "y", "media". Five words are the longest form, "ocho y treinta y cinco".
    if (tomados.size() >= 5 || !_es_palabra_hora(tok.group())) break;
    tomados.push_back(tok.group());
    // tok.end() counts from the start of the captured run; adding the group's start turns it into
    // an offset in t_norm, which the next phases need.
    fin = static_cast<size_t>(m->start(1) + tok.end());
  }
  if (tomados.empty()) return std::nullopt;
  // The hour is the first word alone. A run that starts with "media" or "y" has no hour and is
  // given up.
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
    // With the joining "y" gone, "treinta y cinco" gives 35. Words that form no number leave the
    // hour exact.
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
  // The daily forms are tested before the weekday ones. Phrases such as "cada semana", with
  // neither days nor a weekday, give no recurrence.
  if (re::search(R"(\b(todos?\s+los?\s+dias|todos?\s+los?\s+d[ií]as|cada\s+dia|cada\s+d[ií]a|diario)\b)", t_norm))
    return Recurrencia{"daily", std::nullopt};
  auto m = re::search(
      R"(\b(?:todos?\s+los?|cada)\s+(lunes|martes|miercoles|miércoles|jueves|viernes|sabado|sábado|domingo)s?\b)",
      t_norm);
  if (m) {
    // Folded again so that the accented spellings the pattern allows also match the table.
    std::string nombre = util::_normalizar_texto(m->group(1));
    for (size_t i = 0; i < DIAS_SEMANA.size(); ++i)
      if (nombre == DIAS_SEMANA[i]) return Recurrencia{"weekly", static_cast<int>(i)};
  }
  return std::nullopt;
}

Momento _siguiente_recurrencia(Momento base, const std::string& repeat, std::optional<int> weekday) {
  // Weekly needs its weekday as well; anything else advances one day. The result is not compared
  // with the clock, so for an old base it may still lie in the past.
  if (repeat == "weekly" && weekday) return base + days{7};
  return base + days{1};
}

// ---------------------------------------------------------------------------------------
// Date and time of a reminder, phase by phase

namespace {

// Number words of a duration or of minutes: the clock-time words plus a few tens.
const std::string& _alternativa_numeros_duracion() {
  // These words serve durations and not clock times, where 60 and above would have no meaning.
  static const std::string s = _alternativa_numeros() + "|sesenta|setenta|ochenta|noventa|cien";
  return s;
}

// Value of a number said in digits or in words ("diez", "treinta y cinco", "un").
std::optional<long long> _valor_numero(const std::string& tok) {
  // Digits are tried first, then the words missing from the tables, and last the tables with their
  // "y" compounds.
  if (auto v = _valor_digitos(tok)) return v;
  if (tok == "un" || tok == "una" || tok == "uno") return 1;
  if (tok == "sesenta") return 60;
  if (tok == "setenta") return 70;
  if (tok == "ochenta") return 80;
  if (tok == "noventa") return 90;
  if (tok == "cien") return 100;
  std::vector<std::string> toks = util::dividir_espacios(tok);
  if (auto v = _parse_num_words(toks)) return *v;
  return std::nullopt;
}

// A duration on folded text, anchored at `pos`: "10 minutos", "una hora y media",
// "2 horas y 15 minutos", "media hora", "un cuarto de hora", "hora y media", "90 segundos".
struct DuracionLeida {
  long long segundos = 0;
  size_t fin = 0;
  // Keeps "no duration here", an empty optional, apart from a duration that was understood but
  // cannot be used.
  bool desbordada = false;  // a number too large for the calendar
};

const std::string& _patron_duracion() {
  // The compound form stands before the single words: in "2 horas y treinta y cinco" the shorter
  // "treinta" would otherwise match first and lose the 5.
  static const std::string NUM =
      "(?:\\d+|(?:veinte|treinta|cuarenta|cincuenta)\\s+y\\s+(?:uno|una|dos|tres|cuatro|"
      "cinco|seis|siete|ocho|nueve)|un|" +
      _alternativa_numeros_duracion() + ")";
  // The (?!\w) after a unit keeps the short "h" from matching the start of another word, as in "5
  // hermanos". Exactly one of the groups n, tc, ch, mh and hm matches, and _duracion_en chooses by
  // it.
  static const std::string s = "(?:(?P<n>" + NUM + ")\\s*(?P<u>segundos?|seg|minutos?|mins?|horas?|h|dias?)(?!\\w)" +
                               "(?:\\s+y\\s+(?P<extra>media|medio|cuarto|" + NUM +
                               ")(?:\\s*(?P<u2>minutos?|mins?|segundos?|seg))?(?!\\w))?" +
                               "|(?P<tc>tres\\s+cuartos\\s+de\\s+hora)" + "|(?P<ch>(?:un\\s+)?cuarto\\s+de\\s+hora)" +
                               "|(?P<mh>media\\s+hora)" + "|(?P<hm>hora\\s+y\\s+media)" + ")(?!\\w)";
  return s;
}

std::optional<DuracionLeida> _duracion_en(const std::string& t, size_t pos) {
  // match() has to succeed exactly at `pos`; finding the place to try is left to the caller.
  auto m = re::compilar(_patron_duracion()).match(t, pos);
  if (!m) return std::nullopt;
  DuracionLeida d;
  d.fin = static_cast<size_t>(m->end());
  if (m->matched("tc")) {
    d.segundos = 45LL * 60;
  } else if (m->matched("ch")) {
    d.segundos = 15LL * 60;
  } else if (m->matched("mh")) {
    d.segundos = 30LL * 60;
  } else if (m->matched("hm")) {
    d.segundos = 90LL * 60;
  } else {
    auto n = _valor_numero(m->group("n"));
    const std::string u = m->group("u");
    // The pattern admits only these units, so what is neither seconds, minutes nor hours must be
    // days.
    long long por_unidad = util::empieza_con(u, "seg")   ? 1
                           : util::empieza_con(u, "min") ? 60
                           : util::empieza_con(u, "h")   ? 3600
                                                         : 86400;
    // Beyond the calendar (year 9999) there is no moment to give.
    constexpr long long MAX_SEGUNDOS = 10000LL * 366 * 86400;
    // Dividing the limit avoids multiplying a huge number. For days the limit is 3,660,000. `n` is
    // also empty when the digits exceed what _valor_digitos accepts.
    if (!n || *n > MAX_SEGUNDOS / por_unidad) {
      d.desbordada = true;
      return d;
    }
    d.segundos = *n * por_unidad;
    if (m->matched("extra")) {
      const std::string e = m->group("extra");
      if (e == "media" || e == "medio") {
        // Half of the unit just named: "una hora y media" is 3600 + 1800 = 5400 seconds, and "2
        // dias y medio" is two days and twelve hours.
        d.segundos += por_unidad / 2;
      } else if (e == "cuarto") {
        d.segundos += por_unidad / 4;
      } else if (auto x = _valor_numero(e)) {
        // "2 horas y 15 (minutos)": the unit below the first one unless it is said.
        const std::string u2 = m->group("u2");
        // "2 horas y 15" is 7200 + 15 * 60 = 8100 seconds. After days a bare number means hours,
        // and after minutes it means seconds.
        long long por_extra = !u2.empty()           ? (util::empieza_con(u2, "seg") ? 1 : 60)
                              : por_unidad >= 86400 ? 3600
                              : por_unidad >= 3600  ? 60
                                                    : 1;
        // An extra of 1000 or more is left out, while the first part of the duration still counts.
        if (*x < 1000) d.segundos += *x * por_extra;
      }
    }
  }
  return d;
}

// "a las", "para las" and the other ways a clock time is introduced.
constexpr const char* ANCLA_HORA = R"(\b(?:a\s+eso\s+de\s+las?|a\s+las?|para\s+las?|sobre\s+las?|hacia\s+las?))";

// A part of the day right after a clock time: "de la tarde", "por la noche", "del mediodía".
constexpr const char* FRANJA_TRAS_HORA =
    R"(\s+(?:(?:de|por)\s+la\s+(tarde|noche|manana|madrugada)|del\s+(mediodia))\b)";

// Minutes said after the hour: "y media", "y cuarto", "y 10", "y diez", "menos cuarto",
// "menos 5", and "en punto".
struct ColaHora {
  int minuto = 0;
  // Kept apart from `minuto` because it is subtracted from the finished moment, where it can cross
  // the hour or even midnight.
  int resta = 0;
  // Marks that minutes were really said, so that a 0 here does not erase minutes read earlier.
  bool con_minutos = false;
  size_t fin = 0;
};

ColaHora _cola_de_hora(const std::string& t, size_t pos, bool minutos_dichos) {
  static const std::string NUM = "(?:\\d{1,2}|" + _alternativa_numeros() + ")";
  ColaHora c;
  c.fin = pos;
  // Skipped when the hour already came with its minutes, as in "8:30", so they are not replaced.
  // "en punto" is still read, since `fin` has to pass it to reach the part of the day.
  if (!minutos_dichos) {
    if (auto m = re::compilar("\\s+y\\s+(media|cuarto|" + NUM + ")(?:\\s+minutos?)?\\b").match(t, pos)) {
      const std::string v = m->group(1);
      auto n = v == "media" ? std::optional<long long>(30) : v == "cuarto" ? 15 : _valor_numero(v);
      // Minutes of 60 or more are no clock time: nothing is taken and `fin` stays where it was.
      if (n && *n < 60) {
        c.minuto = static_cast<int>(*n);
        c.con_minutos = true;
        c.fin = static_cast<size_t>(m->end());
      }
    } else if (auto m2 = re::compilar("\\s+menos\\s+(cuarto|" + NUM + ")(?:\\s+minutos?)?\\b").match(t, pos)) {
      const std::string v = m2->group(1);
      auto n = v == "cuarto" ? std::optional<long long>(15) : _valor_numero(v);
      if (n && *n > 0 && *n < 60) {
        c.resta = static_cast<int>(*n);
        c.fin = static_cast<size_t>(m2->end());
      }
    }
  }
  if (auto p = re::compilar(R"(\s+en\s+punto\b)").match(t, c.fin)) c.fin = static_cast<size_t>(p->end());
  return c;
}

}  // namespace

std::optional<ResultadoFecha> _fase_plazo_relativo(const std::string& t_norm, Momento now) {
  // Tries each "en" in turn, because the first may introduce a place: in "en casa en 10 minutos"
  // only the second is followed by a duration.
  for (const auto& m : re::compilar(R"(\b(?:en|dentro\s+de)\s+(?:un\s+plazo\s+de\s+)?)").finditer(t_norm)) {
    auto d = _duracion_en(t_norm, static_cast<size_t>(m.end()));
    if (!d) continue;
    // An offset that was understood but is too large ends the search with an error; going on could
    // read a wrong hour or date from the same text.
    if (d->desbordada) return ResultadoFecha{std::nullopt, std::string(ERROR_FECHA)};
    Momento r = now + seconds{d->segundos};
    // "en 0 minutos" would not lie in the future, so it becomes one minute from now.
    if (r <= now) r = now + minutes{1};
    if (!momento_valido(r)) return ResultadoFecha{std::nullopt, std::string(ERROR_FECHA)};
    return ResultadoFecha{r, std::nullopt};
  }
  return std::nullopt;
}

// Tries four forms and keeps the first that matches: "a las 8 30", then "8:30", "8h" or "8 pm",
// then words, then noon or midnight by name. The space form goes first because the second pattern
// would read its 8 and leave the 30 behind.
std::optional<HoraLeida> _fase_hora(const std::string& t_norm) {
  std::optional<HoraLeida> h;
  bool minutos_dichos = false;
  const std::string ancla = ANCLA_HORA;
  if (auto m = re::search(ancla + R"(\s*(\d{1,2})\s+(\d{2})\b)", t_norm)) {
    auto hh = _valor_digitos(m->group(1)), mi = _valor_digitos(m->group(2));
    if (hh && mi) {
      h = HoraLeida{static_cast<int>(*hh), static_cast<int>(*mi)};
      h->fin = static_cast<size_t>(m->end());
      minutos_dichos = true;
    }
  }
  if (!h) {
    // The meridiem may end in a period ("p.m."), so the end is "no word character
    // follows" rather than a word boundary.
    if (auto m = re::search(ancla + R"(\s*(\d{1,2})(?:[:.h](\d{2})|h)?\s*(am|pm|a\.m\.|p\.m\.)?(?!\w))", t_norm)) {
      auto hh = _valor_digitos(m->group(1));
      auto mi = m->matched(2) ? _valor_digitos(m->group(2)) : std::optional<long long>(0);
      if (hh && mi) {
        h = HoraLeida{static_cast<int>(*hh), static_cast<int>(*mi)};
        h->fin = static_cast<size_t>(m->end());
        minutos_dichos = m->matched(2);
        if (m->matched(3)) {
          h->franja_dicha = true;
          std::string mer = util::reemplazar_todo(m->group(3), ".", "");
          // "8 pm" becomes 20 and "12 pm" stays 12. Hours from 13 up are already in the 24-hour
          // form and are not changed.
          if (mer == "pm" && h->hora < 12) h->hora += 12;
          if (mer == "am" && h->hora == 12) h->hora = 0;
        }
      }
    }
  }
  if (!h) {
    if (auto hp = _hora_por_palabras(t_norm)) {
      h = HoraLeida{hp->hora, hp->minuto};
      h->fin = hp->fin;
      // Zero minutes leave the tail open: "a las ocho menos cuarto" gives 8:00 from the words, and
      // _cola_de_hora then adds the 15 to subtract.
      minutos_dichos = hp->minuto != 0;
    }
  }
  if (!h) {
    if (auto m = re::search(R"(\b(mediodia|medio\s+dia|medianoche|media\s+noche)\b)", t_norm)) {
      HoraLeida r;
      r.hora = 12;
      r.franja_dicha = true;
      r.fin = static_cast<size_t>(m->end());
      if (util::contiene(m->group(1), "noche")) {
        r.hora = 0;
        // Midnight ends the day that is named, so "hoy a medianoche" is hour 0 of tomorrow. Noon
        // and midnight return at once and take no minutes after them.
        r.dia_siguiente = true;
      }
      return r;
    }
    return std::nullopt;
  }
  // Reads on from where the hour ended and moves `fin` past what it used, so that _fase_franja
  // finds "de la tarde" directly at that offset.
  ColaHora c = _cola_de_hora(t_norm, h->fin, minutos_dichos);
  if (c.con_minutos) h->minuto = c.minuto;
  h->resta = c.resta;
  h->fin = c.fin;
  return h;
}

// Shifts the hour in `h` by the part of the day and returns the text for the date rules. "manana a
// las 5 de la tarde" sets 17 and leaves "manana a las 5" to be searched.
std::string _fase_franja(const std::string& t_norm, HoraLeida& h) {
  std::string t_fecha = t_norm;
  std::string franja;
  if (auto f = re::compilar(FRANJA_TRAS_HORA).match(t_norm, h.fin)) {
    franja = f->matched(2) ? "mediodia" : f->group(1);
    // The phrase is no day word ("mañana") and no date ("5 de la ..."): the date rules
    // do not see it.
    t_fecha.replace(static_cast<size_t>(f->start()), static_cast<size_t>(f->end() - f->start()), " ");
  } else if (auto g = re::search(R"(\b(?:esta|por\s+la)\s+(tarde|noche|manana)\b)", t_norm)) {
    // Said elsewhere: "esta noche a las 10", "mañana por la tarde a las 5".
    franja = g->group(1);
  }
  if (franja.empty()) return t_fecha;
  // Set also for "manana" and "mediodia", which move no hour: "a las 8 de la manana" must not be
  // read as 20:00 later on.
  h.franja_dicha = true;
  // 1 to 11 become 13 to 23. 12 is already noon and stays.
  if (franja == "tarde" && h.hora >= 1 && h.hora < 12) h.hora += 12;
  if (franja == "noche") {
    // 5 to 11 become 17 to 23. 12 turns into 0, and it and the hours 0 to 4 go to the following
    // date: "a la una de la noche" is 01:00 of the next day.
    if (h.hora >= 5 && h.hora < 12) {
      h.hora += 12;
    } else if (h.hora == 12 || (h.hora >= 0 && h.hora < 5 && !h.dia_siguiente)) {
      // "las doce de la noche", "esta noche a la una": the hours after the midnight
      // that ends the day named.
      if (h.hora == 12) h.hora = 0;
      h.dia_siguiente = true;
    }
  }
  // Unlike "noche", this stays on the day named: "las 12 y media de la madrugada" is 00:30 of that
  // same date.
  if (franja == "madrugada" && h.hora == 12) h.hora = 0;
  return t_fecha;
}

namespace {

// "manana" anywhere except as a part of the day ("por la manana", "de la manana",
// "esta manana").
bool _manana_es_dia(const std::string& t) {
  size_t pos = t.find("manana");
  while (pos != std::string::npos) {
    // Looks at the characters just before the word. In "manana por la manana" the first occurrence
    // has none and is the day; the second follows "la " and is not.
    bool franja = (pos >= 3 && t.compare(pos - 3, 3, "la ") == 0) || (pos >= 5 && t.compare(pos - 5, 5, "esta ") == 0);
    if (!franja) return true;
    pos = t.find("manana", pos + 1);
  }
  return false;
}

}  // namespace

// The first rule that matches wins, so their order is their priority: day words, numeric date,
// month name, weekday, "el dia 20". A numeric or named-month date that does not exist is passed
// over and the later rules are tried.
std::optional<FechaLeida> _fase_fecha(const std::string& t_fecha, const std::string& t_norm, Momento now) {
  const local_days hoy = floor<days>(now);
  const PartesMomento pn = partes(now);

  // Day words.
  if (util::contiene(t_fecha, "pasado manana")) return FechaLeida{hoy + days{2}, "relativa", false};
  // Comes after "pasado manana", which also contains "manana" and would otherwise give one day
  // instead of two.
  if (_manana_es_dia(t_fecha)) return FechaLeida{hoy + days{1}, "relativa", false};
  if (util::contiene(t_fecha, "hoy") || re::search(R"(\besta\s+(?:manana|tarde|noche)\b)", t_fecha))
    return FechaLeida{hoy, "relativa", false};

  // Numeric date: day/month[/year].
  if (auto m = re::search(R"(\b(\d{1,2})[/-](\d{1,2})(?:[/-](\d{2,4}))?\b)", t_fecha)) {
    std::optional<local_days> fecha;
    auto d = _valor_digitos(m->group(1)), mo = _valor_digitos(m->group(2));
    if (d && mo) {
      if (m->matched(3)) {
        auto y = _valor_digitos(m->group(3));
        if (y) {
          // A one- or two-digit year belongs to this century: 26 is 2026. A date with its year may
          // lie in the past; _fase_combinar then answers with an error.
          long long anio = *y < 100 ? *y + 2000 : *y;
          year_month_day ymd{year{static_cast<int>(anio)} / month{static_cast<unsigned>(*mo)} /
                             day{static_cast<unsigned>(*d)}};
          if (anio >= 1 && anio <= 9999 && ymd.ok()) fecha = local_days{ymd};
        }
      } else {
        fecha = _fecha_sin_anio(pn.year, static_cast<unsigned>(*mo), static_cast<unsigned>(*d), hoy);
      }
    }
    if (fecha) return FechaLeida{*fecha, "absoluta", false};
  }

  // Named-month date: only the first "<n> de <word>" counts.
  if (auto m = re::search(R"(\b(\d{1,2})\s+de\s+([a-z]+)\b)", t_fecha)) {
    auto mes = _buscar(MESES, m->group(2));
    auto d = _valor_digitos(m->group(1));
    if (mes && d) {
      if (auto fecha = _fecha_sin_anio(pn.year, static_cast<unsigned>(*mes), static_cast<unsigned>(*d), hoy))
        return FechaLeida{*fecha, "absoluta", false};
    }
  }

  // Weekday: table order decides. "que viene" and "próximo" name the coming one, which
  // is what a bare weekday already means; "la semana que viene" moves to next week's.
  for (size_t i = 0; i < DIAS_SEMANA.size(); ++i) {
    // "sabados" and "domingos" (plural) name the weekday as well.
    if (!re::search(std::string("\\b") + DIAS_SEMANA[i] + "s?\\b", t_fecha)) continue;
    bool allow_today =
        util::contiene(t_norm, "este") || util::contiene(t_norm, "esta") || util::contiene(t_norm, "hoy");
    // Days ahead, 0 to 6. On a Wednesday (2), "lunes" (0) gives (0 - 2 + 7) % 7 = 5.
    int adelante = (static_cast<int>(i) - pn.weekday + 7) % 7;
    if (re::search(R"(\b(?:semana\s+que\s+viene|proxima\s+semana|semana\s+proxima)\b)", t_fecha)) {
      // Goes to the Monday of next week and counts on from there. On a Wednesday, "viernes" gives
      // 7 - 2 + 4 = 9 days instead of the 2 to this week's Friday.
      adelante = 7 - pn.weekday + static_cast<int>(i);
      allow_today = false;
    }
    // A weekday that is today means the one a week later, unless "este", "esta" or "hoy" is in the
    // text.
    if (adelante == 0 && !allow_today) adelante = 7;
    return FechaLeida{hoy + days{adelante}, "semana", allow_today};
  }

  // "el día 20": that day of this month, or of the next month that has it.
  if (auto m = re::search(R"(\bel\s+dia\s+(\d{1,2})\b)", t_fecha)) {
    if (auto d = _valor_digitos(m->group(1)); d && *d >= 1 && *d <= 31) {
      year_month_day ymd{hoy};
      // Three months are enough, since no two months in a row are too short for a day. On 31
      // January, "el dia 30" has passed, February has none, and 30 March is taken.
      for (int k = 0; k < 3; ++k) {
        year_month_day cand{(ymd.year() / ymd.month() + months{k}) / day{static_cast<unsigned>(*d)}};
        if (cand.ok() && local_days{cand} >= hoy) return FechaLeida{local_days{cand}, "absoluta", false};
      }
    }
  }
  return std::nullopt;
}

HoraLeida _fase_hora_por_defecto(const std::string& t_norm) {
  HoraLeida h;
  // Starts from the general hour; a part of the day replaces it. The "por la ..." phrases are
  // tested before the "esta ..." ones, so they win when both occur.
  h.hora = RECORDATORIO_HORA_DEFAULT;
  if (util::contiene(t_norm, "por la tarde"))
    h.hora = 18;
  else if (util::contiene(t_norm, "por la noche"))
    h.hora = 20;
  else if (util::contiene(t_norm, "por la manana"))
    h.hora = 9;
  else if (util::contiene(t_norm, "esta tarde"))
    h.hora = 18;
  else if (util::contiene(t_norm, "esta noche"))
    h.hora = 20;
  else if (util::contiene(t_norm, "esta manana"))
    h.hora = 9;
  else
    return h;
  h.franja_dicha = true;
  return h;
}

ResultadoFecha _fase_combinar(const FechaLeida& f, const HoraLeida& h, bool hora_dicha, const std::string& t_norm,
                              Momento now, bool leer_tarde) {
  // Each failure goes out as an empty moment with its message, so callers can tell the two cases
  // apart by the moment.
  auto error = [](const char* e) { return ResultadoFecha{std::nullopt, std::string(e)}; };
  // Checked here, once the hour has its final value after "pm" or a part of the day.
  if (h.hora < 0 || h.hora > 23 || h.minuto < 0 || h.minuto > 59) return error(ERROR_HORA);
  // Subtracting from the whole moment lets "menos cuarto" at hour 0 reach 23:45 of the day before.
  Momento momento = Momento{f.dia} + hours{h.hora} + minutes{h.minuto} - minutes{h.resta};
  if (h.dia_siguiente) momento = momento + days{1};
  // The hour as said, before "menos cuarto" took its minutes: "las 7 menos cuarto" is
  // a 7 for the afternoon reading.
  const bool manana_dicha = !h.franja_dicha && h.hora < 12 && !h.dia_siguiente;

  if (momento <= now) {
    if (util::contiene(t_norm, "hoy") && manana_dicha) {
      // With "hoy a las 5" at 16:00, 05:00 has passed and 17:00 is taken. At 18:00 both have
      // passed, and it becomes 05:00 tomorrow.
      Momento tarde = momento + hours{12};
      if (floor<days>(tarde) == floor<days>(momento) && tarde > now)
        momento = tarde;
      else
        momento = momento + days{1};
    } else if (f.fuente == "absoluta") {
      // A full date in the past is refused; moving it would set a reminder on a day that nobody
      // named.
      return error(ERROR_PASADA);
    } else if (f.fuente == "semana" && f.allow_today) {
      // "este lunes" on a Monday whose hour has passed moves a whole week, so the weekday stays
      // right.
      momento = momento + days{7};
    } else if (f.fuente == "hora" && hora_dicha && leer_tarde && manana_dicha && h.hora >= 1 &&
               floor<days>(momento + hours{12}) == f.dia && momento + hours{12} > now) {
      // A bare hour of the morning that has passed is this afternoon's.
      momento = momento + hours{12};
    } else {
      momento = momento + days{1};
    }
  }
  // "menos cuarto" before midnight, or a part of the day, may still leave it behind.
  while (momento <= now) momento = momento + days{1};
  // Moving forward can leave the supported years, so the range is checked last.
  if (!momento_valido(momento)) return error(ERROR_FECHA);
  return ResultadoFecha{momento, std::nullopt};
}

namespace {

ResultadoFecha _leer_momento(const std::string& t_norm, Momento now, bool leer_tarde) {
  // Relative offset: returned as it is, nothing else of the text is read.
  if (auto r = _fase_plazo_relativo(t_norm, now)) return *r;

  std::optional<HoraLeida> hora = _fase_hora(t_norm);
  std::string t_fecha = t_norm;
  // The date rules get the text without the part of the day. With no hour there is nothing to cut,
  // and they see all of it.
  if (hora) t_fecha = _fase_franja(t_norm, *hora);

  std::optional<FechaLeida> fecha = _fase_fecha(t_fecha, t_norm, now);
  // A daily reminder without a day of its own starts today (or tomorrow once its
  // hour has passed).
  if (!fecha) {
    auto rec = _parse_recurrencia(t_norm);
    // Only daily needs this: a weekly phrase contains its weekday, which _fase_fecha has already
    // read.
    if (rec && rec->repeat == "daily") fecha = FechaLeida{floor<days>(now), "relativa", false};
  }
  // A clock time with no day: today when still ahead, else tomorrow.
  if (!fecha && hora) fecha = FechaLeida{floor<days>(now), "hora", false};
  if (!fecha) return ResultadoFecha{std::nullopt, std::string(ERROR_FECHA)};

  // Noted apart because `h` is filled in either way, and _fase_combinar tries the afternoon for a
  // dayless hour only if it was really said.
  const bool hora_dicha = hora.has_value();
  HoraLeida h = hora ? *hora : _fase_hora_por_defecto(t_norm);
  return _fase_combinar(*fecha, h, hora_dicha, t_norm, now, leer_tarde);
}

}  // namespace

ResultadoFecha _parse_recordatorio_datetime(const std::string& texto) {
  return _parse_recordatorio_datetime(texto, ahora());
}

ResultadoFecha _parse_recordatorio_datetime(const std::string& texto, Momento now) {
  // Folds the text once; the phases expect it that way and pass byte offsets of this copy along.
  return _leer_momento(util::_normalizar_texto(texto), now, true);
}

ResultadoFecha leer_momento(std::string_view texto, Momento now, bool leer_tarde) {
  return _leer_momento(util::_normalizar_texto(texto), now, leer_tarde);
}

std::optional<std::chrono::seconds> leer_duracion(std::string_view texto) {
  const std::string t = util::_normalizar_texto(texto);
  // Tries at the start of each word and keeps the first duration that fits, so "unas 2 horas" is
  // found at the 2, and "treinta y cinco minutos" at "treinta" and not at "cinco". Zero and
  // oversized values are passed over.
  for (const auto& m : re::compilar(R"((?<!\w)\w)").finditer(t)) {
    auto d = _duracion_en(t, static_cast<size_t>(m.start()));
    if (d && !d->desbordada && d->segundos > 0) return std::chrono::seconds{d->segundos};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// The reminder's message

std::string _limpiar_texto_recordatorio(const std::string& resto) {
  // Works on the text as typed, so the message keeps its capitals and accents; the patterns
  // therefore accept both spellings. "Comprar pan mañana a las 8" gives "Comprar pan", and a text
  // with nothing but a date gives "".
  if (resto.empty()) return "";
  static const std::string NUM = _alternativa_numeros();
  // The same words as typed, with their accents.
  static const std::string NUM_ESCRITO = NUM + "|dieciséis|veintidós|veintitrés|veintiséis";
  static const std::string UNIDADES = "uno|una|dos|tres|cuatro|cinco|seis|siete|ocho|nueve";
  static const std::string DECENAS = "veinte|treinta|cuarenta|cincuenta";
  static const std::string ANCLA = R"(\b(?:a\s+eso\s+de\s+las?|a\s+las?|para\s+las?|sobre\s+las?|hacia\s+las?))";
  // What may follow the hour: its minutes ("y media", "y cuarto", "y 10", "menos
  // cuarto"), "en punto", and the part of the day ("a las 5 de la tarde").
  static const std::string COLA = R"((?:\s+y\s+(?:media|cuarto|\d{1,2}|)" + NUM_ESCRITO +
                                  R"()(?:\s+minutos?)?\b|\s+menos\s+(?:cuarto|\d{1,2}|)" + NUM_ESCRITO +
                                  R"()(?:\s+minutos?)?\b)?(?:\s+en\s+punto\b)?)";
  // Optional, and placed directly after the hour, so "de la tarde" leaves together with the time
  // it belongs to.
  static const std::string FRANJA =
      R"((?:\s+(?:(?:de|por)\s+la\s+(?:mañana|manana|madrugada|tarde|noche)|del\s+mediod[ií]a)\b)?)";
  // A clock time in words takes along the minutes joined by "y" ("y cinco", "y media",
  // "y cuarto", "y diez") or a compound "treinta y cinco". A bare number word after the
  // hour stays: in "a las ocho una reunión" it belongs to the message.
  static const std::string HORA_PALABRAS = ANCLA + R"(\s+()" + NUM_ESCRITO + R"()(?:\s+(?:y\s+(?:media|cuarto|)" +
                                           NUM_ESCRITO + R"()|(?:)" + DECENAS + R"()\s+y\s+(?:)" + UNIDADES +
                                           R"()))?\b)" + COLA + FRANJA;
  static const std::string DIAS = R"((?:lunes|martes|miercoles|miércoles|jueves|viernes|sabado|sábado|domingo)s?)";
  static const std::string NUM_DURACION = R"((?:\d+|(?:)" + DECENAS + R"()\s+y\s+(?:)" + UNIDADES + R"()|un|)" +
                                          NUM_ESCRITO + R"(|sesenta|setenta|ochenta|noventa|cien))";
  // Accepts the forms of _patron_duracion; one added there but not here would be understood and
  // still remain in the message.
  static const std::string DURACION =
      R"((?:)" + NUM_DURACION +
      R"(\s*(?:segundos?|seg|minutos?|mins?|horas?|h|d[ií]as?)(?!\w)(?:\s+y\s+(?:media|medio|cuarto|)" + NUM_DURACION +
      R"()(?:\s*(?:minutos?|mins?|segundos?|seg))?(?!\w))?)" +
      R"(|tres\s+cuartos\s+de\s+hora|(?:un\s+)?cuarto\s+de\s+hora|media\s+hora|hora\s+y\s+media))";
  static const std::vector<std::string> PATRONES = {
      R"(\b(?:todos?\s+los?\s+dias|todos?\s+los?\s+d[ií]as|cada\s+dia|cada\s+d[ií]a|(?:a\s+)?diario)\b)",
      R"(\b(?:todos?\s+los?|cada)\s+)" + DIAS + R"(\b)",
      R"(\b(?:de\s+)?(?:la\s+)?(?:semana\s+que\s+viene|pr[oó]xima\s+semana|semana\s+pr[oó]xima)\b)",
      R"(\b(?:pr[oó]ximo\s+)?)" + DIAS + R"((?:\s+que\s+viene|\s+pr[oó]ximo)?\b)",
      R"(\b(\d{1,2})\s+de\s+(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|setiembre|octubre|noviembre|diciembre)\b)",
      R"(\bel\s+d[ií]a\s+\d{1,2}\b)",
      ANCLA + R"(\s*\d{1,2}\s+\d{2}\b)" + FRANJA,
      ANCLA + R"(\s*\d{1,2}(?:(?:[:.h]\d{2}|h)?\s*(?:am|pm|a\.m\.|p\.m\.)?(?!\w)))" + COLA + FRANJA,
      HORA_PALABRAS,
      R"((?:\b(?:a\s+eso\s+del|para\s+el|sobre\s+el|hacia\s+el|al|a|para)\s+)?\b(?:mediod[ií]a|medio\s+d[ií]a|medianoche|media\s+noche)\b)",
      R"(\b(?:por\s+la|esta)\s+(?:mañana|manana|tarde|noche)\b)",
      R"(\b(?:en|dentro\s+de)\s+(?:un\s+plazo\s+de\s+)?)" + DURACION,
      R"(\b(pasado\s+mañana|pasado\s+manana|mañana|manana|hoy|este|esta|el|la)\b)",
  };
  std::string s = resto;
  // A space takes the place of each match so that the words on either side do not run together.
  for (const auto& p : PATRONES) s = re::sub(p, " ", s, util::Regex::IGNORECASE);
  s = re::sub(R"(\s+)", " ", s);
  s = util::strip_chars(s, " ,.;");
  // What joined the message to the date and is left in front of it or after it:
  // "para : comprar pan", "para para llamar", ": comprar pan", "llamar a Ana para".
  static const std::string CONECTOR = R"((?:que|de|para|por\s+favor))";
  // Removing one connector can uncover another, so the steps repeat until nothing changes, four
  // times at most.
  for (int i = 0; i < 4; ++i) {
    std::string antes = s;
    s = util::strip_chars(s, " ,.;:-");
    s = re::sub("^" + CONECTOR + R"(\s*[:,;-]+\s*)", "", s, util::Regex::IGNORECASE, 1);
    // Drops the first of two connectors in a row: "para para llamar" becomes "para llamar", and
    // the single one left goes after the loop.
    s = re::sub(R"(^(?:para|de|por\s+favor)\s+(?=(?:para|de)\b))", "", s, util::Regex::IGNORECASE, 1);
    s = re::sub(R"(^por\s+favor\b)", "", s, util::Regex::IGNORECASE, 1);
    // Needs a space in front, so a message that consists of just that one word is not emptied.
    s = re::sub(R"(\s+(?:para|de|que|y|por\s+favor|gracias)$)", "", s, util::Regex::IGNORECASE, 1);
    if (s == antes) break;
  }
  s = re::sub(R"(^(que|de|para)\s+)", "", s, util::Regex::IGNORECASE, 1);
  s = util::strip_chars(s, " ,.;:-");
  return util::trim(s);
}

}  // namespace kelo::reminders
