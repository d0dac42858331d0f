#pragma once
// The steps that both request chains are built from. The spoken turn router and the
// Telegram chain each try the names of their order (see habilidades.h): a step the chain
// runs itself, else a skill. The phrase tables, the reply sentences and the steps they
// share are these.
#include <optional>
#include <string>
#include <vector>

#include "kelo/core/capacidades/musica.h"
#include "kelo/core/habilidades.h"

namespace kelo::core {

// Phrase tables, matched as substrings of the lower-cased request.
extern const std::vector<std::string> FRASES_IMPRIMIR_OTRA_VEZ;

bool contiene_alguna(const std::string& t, const std::vector<std::string>& frases);

// A chain's step with its name; the chain runs its steps in order until one takes the
// request.
template <class Paso>
struct PasoCadena {
  const char* nombre;
  Paso ejecutar;
};

// Prints a local reply on the console the way the models' answers are printed.
void imprimir_respuesta_local(const std::string& respuesta);

// The skills of the core itself, which both chains share: the help ("ayuda"), printing
// the last answer document again ("imprimir_otra_vez"), and the help line of the answer
// step ("respuesta", run by each chain itself).
const std::vector<Habilidad>& habilidades_del_nucleo();
// The skill of that name that serves the chain and has a handler: a registered one, else
// the core's own; null when there is none (the skill is absent).
const Habilidad* habilidad_para(const std::string& nombre, Canal canal);
// Asks that skill; its reply is printed as local replies are. Absent when the skill is
// absent or the request is not its own.
Respuesta usar_habilidad(const Habilidad& h, const Solicitud& p);

// Music: what the music player says the request asks for (a pause, to continue, the
// next track), else a folder, then a song, is looked for and played. Pausing pauses the
// other players first; what happens once the reply has been given (the player's
// continuation, the resume of the other players) is each chain's own.
struct ResultadoMusica {
  AccionMusica accion;
  std::string respuesta;
  bool iniciada = false;  // something started playing (reproducir)
};
std::optional<ResultadoMusica> paso_musica(const Solicitud& p);

// The help, made from the examples of the skills there are, one line per topic in the
// order table's help order: "Esto es lo que sé hacer:\n- Recordatorios: \"...\", ...".
std::string texto_ayuda();
// The reply of the help skill: the whole help for "ayuda", "¿qué puedes hacer?", "¿qué
// sabes hacer?" (optionally after "kelo"); the lines of one topic for "ayuda con los
// recordatorios" or "¿cómo pongo un temporizador?" (the lines whose topic and examples
// hold every word that names it). Absent for anything else, and for a topic no line has.
Respuesta ayuda_para(const std::string& t_lower);

// Pieces of the answer step.
// A document answer that says it found nothing ("No está en los documentos.").
bool dice_no_esta_en_documentos(const std::string& respuesta_docs);
// The sentence after an answer, by what was asked and what happened ("" for none); it names
// the folder the document went to ("Descargas": "tu carpeta de Descargas").
std::string frase_documento(bool crear, bool imprimir, bool guardado, bool impreso,
                            const std::string& carpeta = "Descargas");
// Saves the answer as a document when asked, remembers its path in ultima_ruta_creada
// and prints it when asked (historial_lock held); the answer followed, after an empty
// line, by the sentence that tells how it went.
std::string respuesta_con_documento(const std::string& respuesta, bool crear, bool imprimir);

}  // namespace kelo::core
