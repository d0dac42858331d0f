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

// The reminder's message: the unfolded text after the trigger word with every date,
// time and recurrence phrase removed (may be empty).
std::string _limpiar_texto_recordatorio(const std::string& resto);

}  // namespace kelo::reminders
