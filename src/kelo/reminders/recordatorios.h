#pragma once
// Reminder store (recordatorios_kelo.json), the scheduler thread that announces due
// reminders, and the request handlers that create, confirm, list and delete them.
#include <optional>
#include <string>
#include <vector>

#include "kelo/reminders/fechas.h"
#include "util/json_archivo.h"

namespace kelo::reminders {

inline constexpr int RECORDATORIO_REPEAT_MIN = 10;  // minutes between announcements
inline constexpr int RECORDATORIO_MAX_REPEATS = 5;  // announcements per cycle
inline constexpr double PERIODO_PLANIFICADOR_S = 2.0;

// The reminders in file order (creation order). Every read or change, and every save,
// happens under core::recordatorios_lock.
extern std::vector<util::json>& recordatorios;

// The file's records: empty when the file is missing, unreadable or not an array.
std::vector<util::json> cargar_recordatorios();
// Rewrites the whole file; a failure is printed and memory is left as it is. A file that
// could not be read is kept aside first instead of being overwritten.
void guardar_recordatorios(const std::vector<util::json>& data);

// Request handlers: the reply, or absent when the request is not their own. chat_id is
// the Telegram chat of the request, absent for voice, window and MQTT requests.
std::optional<std::string> manejar_comando_fecha(const std::string& texto_original);
std::optional<std::string> manejar_admin_recordatorios(const std::string& texto_original,
                                                       const std::optional<std::string>& chat_id = std::nullopt);
std::optional<std::string> manejar_confirmacion_recordatorio(const std::string& texto_original,
                                                             const std::optional<std::string>& chat_id = std::nullopt);
std::optional<std::string> manejar_comando_recordatorio(const std::string& texto_original,
                                                        const std::optional<std::string>& chat_id = std::nullopt);

// One scheduler pass at ahora(): advances the due reminders and saves (under the lock),
// then announces them (window and MQTT, speech, Telegram). Returns the announced texts.
std::vector<std::string> _pasada_recordatorios();

// Starts the scheduler thread once (a pass every PERIODO_PLANIFICADOR_S seconds).
void iniciar_hilo_recordatorios();
// Stops the scheduler thread and waits for it (tests).
void detener_hilo_recordatorios();

}  // namespace kelo::reminders
