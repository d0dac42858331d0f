#pragma once
// The steps that both request chains are built from. The spoken turn router and the
// Telegram chain each run their own ordered list of named steps; the phrase tables, the
// reply sentences and the steps they share are these.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kelo/core/manejadores.h"

namespace kelo::core {

// Phrase tables, matched as substrings of the lower-cased request.
extern const std::vector<std::string> FRASES_MUSICA_PAUSA;
extern const std::vector<std::string> FRASES_MUSICA_CONTINUAR;
extern const std::vector<std::string> FRASES_MUSICA_SIGUIENTE;
extern const std::vector<std::string> FRASES_IMPRIMIR_OTRA_VEZ;

bool contiene_alguna(const std::string& t, const std::vector<std::string>& frases);

// One request as the chains see it.
struct Solicitud {
  std::string texto;    // as received
  std::string t_lower;  // trimmed and lower-cased
  ContextoPeticion ctx;
};
Solicitud solicitud_de(const std::string& texto, std::optional<std::string> chat_id = std::nullopt);

// A chain's step with its name; the chain runs its steps in order until one takes the
// request.
template <class Paso>
struct PasoCadena {
  const char* nombre;
  Paso ejecutar;
};

template <class Paso, std::size_t N>
std::vector<std::string> nombres_pasos(const PasoCadena<Paso> (&cadena)[N]) {
  std::vector<std::string> out;
  for (const auto& p : cadena) out.emplace_back(p.nombre);
  return out;
}

// A step's reply, or absent when the request is not its own.
using Respuesta = std::optional<std::string>;

// Prints a local reply on the console the way the models' answers are printed. Every
// step below prints the reply it gives.
void imprimir_respuesta_local(const std::string& respuesta);

// The local handlers, each asked with the request and its chat.
Respuesta paso_aviso_por_nombre(const Solicitud& p);  // spoken relay to a Telegram contact
Respuesta paso_fecha(const Solicitud& p);
Respuesta paso_admin_recordatorios(const Solicitud& p);
Respuesta paso_confirmacion_recordatorio(const Solicitud& p);
Respuesta paso_nuevo_recordatorio(const Solicitud& p);
Respuesta paso_dispositivo_wifi(const Solicitud& p);
Respuesta paso_nota_simple(const Solicitud& p);
Respuesta paso_nota_inteligente(const Solicitud& p);
Respuesta paso_envio_archivo(const Solicitud& p);

// Music: the pause, continue and next words in that order, else a folder, then a song, is
// looked for and played. Pausing pauses the other players first; what happens once the
// reply has been given (the player's continuation, the resume of the other players) is
// each chain's own.
enum class AccionMusica { pausa, continuar, siguiente, reproducir };
struct ResultadoMusica {
  AccionMusica accion;
  std::string respuesta;
  bool iniciada = false;  // something started playing (reproducir)
};
std::optional<ResultadoMusica> paso_musica(const Solicitud& p);

// Prints the last answer document again.
Respuesta paso_imprimir_otra_vez(const Solicitud& p);

// "ayuda", "¿qué puedes hacer?", "¿qué sabes hacer?" (optionally after "kelo"): what Kelo
// does, with one phrase to try for each skill; answered here, without a model.
extern const char* const TEXTO_AYUDA;
Respuesta paso_ayuda(const Solicitud& p);

// Pieces of the answer step.
// A document answer that says it found nothing ("No está en los documentos.").
bool dice_no_esta_en_documentos(const std::string& respuesta_docs);
// The sentence after an answer, by what was asked and what happened ("" for none).
std::string frase_documento(bool crear, bool imprimir, bool guardado, bool impreso);
// Saves the answer as a document when asked, remembers its path in ultima_ruta_creada
// and prints it when asked (historial_lock held); the answer followed, after an empty
// line, by the sentence that tells how it went.
std::string respuesta_con_documento(const std::string& respuesta, bool crear, bool imprimir);

}  // namespace kelo::core
