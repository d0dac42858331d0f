#pragma once
// Spanish date and time phrases: when a reminder is due, whether it repeats, and what is
// left of the request as the reminder's message. Pure functions over text and "now";
// all moments are local wall-clock times without a time zone.
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::reminders {

// A local wall-clock moment with microseconds. Arithmetic on it is plain calendar
// arithmetic (adding a day keeps the clock time, whatever the time zone does).
using Momento = std::chrono::local_time<std::chrono::microseconds>;

inline constexpr int RECORDATORIO_HORA_DEFAULT = 8;

// Calendar helpers.
struct PartesMomento {
  int year = 1970;
  unsigned month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  int weekday = 0;  // 0 = lunes ... 6 = domingo
};
PartesMomento partes(Momento m);
// The moment of a calendar date and clock time; absent for an impossible one
// (31/02, 29/02 outside leap years, month 13, hour 24 ...).
std::optional<Momento> crear_momento(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                                     int second = 0, int microsecond = 0);
// True for moments of the years 1 to 9999 (the ones the reminder file can hold).
bool momento_valido(Momento m);
Momento sumar_dias(Momento m, long long dias);

// "2024-03-05T08:00:00", or "2024-03-05T08:00:00.250000" when there are microseconds.
std::string formatear_iso(Momento m);
// Reads both forms above (also a space instead of the T, no seconds, 1 to 6 fraction
// digits); absent for anything else.
std::optional<Momento> parsear_iso(std::string_view texto);
// strftime-like: %Y %m %d %H %M %S and %%.
std::string formatear(Momento m, std::string_view formato);

// The local wall-clock time of a point of the system clock (uses the process's time zone).
Momento momento_local(std::chrono::system_clock::time_point tp);
// "now": the local clock, or the clock fixed with fijar_reloj (tests).
Momento ahora();
// Replaces the clock; an empty function brings back the system clock.
void fijar_reloj(std::function<Momento()> reloj);

// Number words.
std::optional<int> _parse_num_words(const std::vector<std::string>& tokens);
// A clock time spelled in words after "a la(s)" / "para la(s)", on folded text.
std::optional<std::pair<int, int>> _extraer_hora_por_palabras(const std::string& t_norm);

struct Recurrencia {
  std::string repeat;          // "daily" or "weekly"
  std::optional<int> weekday;  // only for "weekly"
  bool operator==(const Recurrencia&) const = default;
};
std::optional<Recurrencia> _parse_recurrencia(const std::string& t_norm);
Momento _siguiente_recurrencia(Momento base, const std::string& repeat, std::optional<int> weekday);

// Exactly one of the two is present.
struct ResultadoFecha {
  std::optional<Momento> momento;
  std::optional<std::string> error;
};
inline constexpr const char* ERROR_FECHA = "No entendí la fecha. Di algo como 'mañana' o 'viernes'.";
inline constexpr const char* ERROR_HORA = "No entendí la hora del recordatorio.";
inline constexpr const char* ERROR_PASADA = "Esa fecha ya pasó.";

// Reads the unfolded request; the first overload takes "now" from ahora().
ResultadoFecha _parse_recordatorio_datetime(const std::string& texto);
ResultadoFecha _parse_recordatorio_datetime(const std::string& texto, Momento now);

// ---------------------------------------------------------------------------------------
// For other skills (timers, alarms): the same readings, on any unfolded phrase, against
// the clock the caller gives. Neither keeps state; both fold the text themselves.
//
//   leer_momento("pon una alarma a las 6:30", now)     today 06:30 while still ahead
//   leer_momento("despiértame mañana a las 7", now)     tomorrow 07:00
//   leer_momento("a las 7 menos cuarto de la tarde", now), ("a mediodía", now),
//   leer_momento("el lunes que viene a las 9", now), ("en 10 minutos", now) ...
//   leer_duracion("pon un temporizador de 10 minutos")  600 s
//   leer_duracion("una hora y media")                   5400 s
//   leer_duracion("media hora"), ("un cuarto de hora"), ("90 segundos"),
//   leer_duracion("2 horas y 15 minutos"), ("un minuto y medio") ...
//
// leer_momento follows the reminder rules: a clock time with no day is today while it is
// ahead, else tomorrow; with `leer_tarde` a bare hour from 1 to 11 that has passed this
// morning is this afternoon's when that is still ahead ("a las 5" said at 10:00 is 17:00;
// an alarm may prefer false: 05:00 tomorrow). A day with no hour is at 08:00. The result
// is later than `now`, or one of the three error texts above.
// leer_duracion gives the first length of time in the text, absent when there is none.
ResultadoFecha leer_momento(std::string_view texto, Momento now, bool leer_tarde = true);
std::optional<std::chrono::seconds> leer_duracion(std::string_view texto);

// ---------------------------------------------------------------------------------------
// The phases of the reading, in their order, each on the folded text (`t_norm`).

// 1. "en/dentro de" and a length of time: now plus it, and nothing else is read. Absent
//    when there is none; the date error for a length beyond the calendar.
std::optional<ResultadoFecha> _fase_plazo_relativo(const std::string& t_norm, Momento now);

// A clock time as read from the text.
struct HoraLeida {
  int hora = 0;                // 0-23 once a part of the day is applied (larger: an error)
  int minuto = 0;              // "y media" 30, "y cuarto" 15, "y 10" ...
  int resta = 0;               // minutes before the hour: "menos cuarto" 15
  bool franja_dicha = false;   // am/pm or a part of the day said: no afternoon reading
  bool dia_siguiente = false;  // midnight and the small hours of "esta noche"
  size_t fin = 0;              // byte offset in t_norm where the phrase ends
  bool operator==(const HoraLeida&) const = default;
};
// 2. The clock time: "a las 7 30", "a las 6:30 pm", "a las ocho y media", then
//    "y cuarto", "menos cuarto", "en punto" after it; "mediodía", "medianoche".
std::optional<HoraLeida> _fase_hora(const std::string& t_norm);
// 3. The part of the day: right after the hour ("a las 5 de la tarde"), or said
//    elsewhere ("esta noche a las 10"). Adjusts the hour; gives the text the date is read
//    from (the phrase after the hour is taken out of it: it is no day word).
std::string _fase_franja(const std::string& t_norm, HoraLeida& hora);

// A date as read from the text, and what it came from: "relativa" (a day word),
// "absoluta" (a calendar date), "semana" (a weekday), "hora" (a clock time alone).
struct FechaLeida {
  std::chrono::local_days dia;
  std::string fuente;
  bool allow_today = false;  // a weekday said with "este/esta/hoy" may be today
};
// 4. The date: "pasado mañana", "mañana", "hoy", "esta tarde", 15/03, "20 de marzo",
//    weekdays ("el lunes que viene", "el próximo miércoles", "el viernes de la semana
//    que viene"), "el día 20". Absent when the text names no day.
std::optional<FechaLeida> _fase_fecha(const std::string& t_fecha, const std::string& t_norm, Momento now);
// 5. No clock time: the hour of the part of the day ("por la tarde" 18, "esta noche"
//    20, "por la mañana" 9), else 08:00.
HoraLeida _fase_hora_por_defecto(const std::string& t_norm);
// 6. Date and hour together, moved on when already past (the afternoon reading of
//    "hoy" and of a bare hour, a week for "este <weekday>", a day otherwise; a past
//    calendar date is an error).
ResultadoFecha _fase_combinar(const FechaLeida& fecha, const HoraLeida& hora, bool hora_dicha,
                              const std::string& t_norm, Momento now, bool leer_tarde = true);

// The reminder's message: the unfolded text after the trigger word with every date,
// time and recurrence phrase removed (may be empty).
std::string _limpiar_texto_recordatorio(const std::string& resto);

}  // namespace kelo::reminders
