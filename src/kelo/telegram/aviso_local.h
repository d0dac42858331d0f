#pragma once
// Local announcements: a Telegram user writes "dile a Ana que baje a comer"; the house
// plays a chime, calls "Ana, Ana.", waits for a press, says the message and sends the
// spoken answer back to the chat. One announcement at a time, on its own worker thread.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelo/conversation/openai_cliente.h"

namespace kelo::telegram {

extern const std::vector<std::string> AVISO_LOCAL_CONFIRMACIONES;

// The announcement's time budget and call interval. Tests shorten them.
struct TiemposAvisoLocal {
  double max_espera_s = 300;  // AVISO_LOCAL_MAX_ESPERA_S
  double repetir_s = 45;      // AVISO_LOCAL_REPETIR_S
  double espera_monitor_s = 0.5;
};
TiemposAvisoLocal& tiempos_aviso_local();

std::optional<std::pair<std::string, std::string>> _extraer_comando_aviso_local(const std::string& texto_original);
bool _es_confirmacion_aviso_local(const std::string& texto);
// The owner's name from the memory ("Ramiro" when unknown).
std::string _nombre_dueno_aviso();
bool _esperar_disparo_aviso_local(double timeout_s);
// The answer's text ("" when nobody pressed or nothing was understood), or absent when
// the recording failed (the chat has been told).
std::optional<std::string> _escuchar_respuesta_aviso_local(const std::optional<std::string>& chat_id_in);
std::optional<std::string> _esperar_y_escuchar_aviso_local(const std::optional<std::string>& chat_id_in,
                                                           double timeout_s);
void _aviso_local_worker(const std::string& nombre, const std::string& mensaje,
                         const std::optional<std::string>& chat_id_in, const std::string& dueno);

// The reply for the Telegram user, or absent when the text is not an announcement.
std::optional<std::string> manejar_aviso_local_telegram(const std::string& texto_original,
                                                        const std::optional<std::string>& chat_id_in);

// True while an announcement runs (tests).
bool aviso_local_en_curso();

}  // namespace kelo::telegram
