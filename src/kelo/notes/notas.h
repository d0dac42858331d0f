#pragma once
// Notes in documentos/notas_kelo.txt: simple time-stamped notes, and changes made by a
// chat model that rewrites the file from the user's instruction.
#include <memory>
#include <optional>
#include <string>

#include "kelo/conversation/openai_cliente.h"
#include "util/json_archivo.h"

namespace kelo::notes {

// "anota que ..." / "anota ...": appends the note and refreshes the index.
std::optional<std::string> manejar_comando_nota_simple(const std::string& texto);
// A text with an edit or delete word: the model rewrites the notes; a deletion that
// names a person also clears that person from the memory, rebuilds the index and
// clears the conversation histories.
std::optional<std::string> manejar_comando_nota_inteligente(const std::string& texto,
                                                            std::shared_ptr<const conversation::ClienteOpenAI> client);

bool guardar_nota_simple(const std::string& nota);
// The notes file's text ("" when there is none). Throws when it cannot be read or is
// not UTF-8 text.
std::string leer_notas();
// Replaces the notes file (atomically). Throws on failure.
void escribir_notas(const std::string& contenido);
// The model rewrites the notes from the instruction. The file before it is kept first
// (the last 20 versions, in documentos/.versiones_notas, 0600 files in a 0700 folder);
// a reply that drops more than half of the lines when the instruction deletes no one is
// not written. True when the notes were rewritten.
bool actualizar_notas_inteligente(const std::string& instruccion,
                                  std::shared_ptr<const conversation::ClienteOpenAI> client);
// "deshaz el último cambio de las notas": brings back the notes of before the last
// rewrite (what was appended after it stays) and gives the reply.
std::optional<std::string> deshacer_ultimo_cambio_notas();

// The person named after a delete verb ("borra a Nerea, ya me pagó" -> "Nerea"), or ""
// when there is none or the word is an article or another common word.
std::string extraer_nombre_a_borrar(const std::string& texto);
// True for words never taken as a person's name (articles, pronouns, prepositions and
// words such as "nota" or "todo").
bool _es_palabra_comun(const std::string& palabra_minusculas);

// Empties every memory text that contains the name (any capitals); keys and other
// values stay. Saves the memory when something changed. The caller holds historial_lock.
bool borrar_persona_en_memoria(const std::string& nombre, util::json& memoria);

}  // namespace kelo::notes
