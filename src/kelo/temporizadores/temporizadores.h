#pragma once
// Timers and alarms: the store (temporizadores_kelo.json), the scheduler thread that rings
// them, and the request handlers that set, tell, list, cancel and stop them.
//
// A timer or alarm that is due rings: the chime, its sentence in the window and on
// "response", spoken aloud, and once on Telegram when it was set from there. It rings
// again every minute until it is stopped (the button, a microphone key, the window's stop,
// a short reply such as "para" or "vale") and at most RINGING_MAX_MIN minutes; then it
// is gone. Alarms whose moment passed while the program was not running ring once at
// start, with their time.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kelo/temporizadores/frases.h"
#include "util/json_archivo.h"

namespace kelo::temporizadores {

inline constexpr int REPETIR_CADA_S = 60;    // a ringing one rings again after this
inline constexpr int SONAR_MAXIMO_MIN = 10;  // and stops by itself this long after its moment
inline constexpr long long DURACION_MAXIMA_S = 24LL * 3600;
// One that came due while the program was off rings this long after it starts, once the
// window and the MQTT bridge are up.
inline constexpr int RETRASO_PERDIDOS_S = 3;

// The state file in BASE_DIR.
std::string RUTA_TEMPORIZADORES();

struct Temporizador {
  std::string id;
  std::string tipo;        // "timer" or "alarm"
  std::string nombre;      // a timer's name as said ("la pasta"), or empty
  Momento cuando;          // when it rings
  long long segundos = 0;  // a timer's length
  Momento creado;
  std::string chat_id;  // the Telegram chat that set it, empty otherwise
  bool sonando = false;
  int toques = 0;  // times it rang
  std::optional<Momento> proximo_toque;
  bool perdido = false;  // due before the program started: rings once (not stored)

  bool es_alarma() const { return tipo == "alarm"; }
};

// Reads the file: empty when it is missing or unreadable (a console line says why).
// Records that cannot be read are kept as they are for the next save.
std::vector<Temporizador> cargar_temporizadores();
// Rewrites the file with the current records (0600, atomically); a file that cannot be
// read is kept aside first, never overwritten.
void guardar_temporizadores();

// Replaces the records (tests, start-up) and marks those already due as missed: they ring
// once, RETRASO_PERDIDOS_S after `now`.
void fijar_temporizadores(std::vector<Temporizador> t, Momento now);

// The skill: sets, tells, lists and cancels timers and alarms; absent for any other
// request. chat_id is the Telegram chat of the request.
std::optional<std::string> manejar_temporizadores(const std::string& texto,
                                                  const std::optional<std::string>& chat_id = std::nullopt);
// A short reply while something rings stops it; absent when nothing of this chat rings or
// the reply is not such a word.
std::optional<std::string> manejar_parada_temporizador(const std::string& texto,
                                                       const std::optional<std::string>& chat_id = std::nullopt);
// Stops everything that rings (the button, a key, the window); true when something did.
bool detener_sonando();

// The sentence a timer or alarm rings with.
std::string texto_aviso(const Temporizador& t);

// One scheduler pass at reminders::ahora(): rings what is due and saves. Returns the
// sentences rung.
std::vector<std::string> _pasada_temporizadores();
// How long the scheduler may sleep after a pass at `now` (at most a second).
std::chrono::milliseconds _espera_siguiente(Momento now);

// Loads the file and starts the scheduler thread once; stops it and waits (tests).
void iniciar_temporizadores();
void detener_hilo_temporizadores();

}  // namespace kelo::temporizadores
