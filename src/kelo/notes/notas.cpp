/*
 * Turns sentences into changes to a plain-text notes file and refreshes the document index
 * afterwards. One path appends a timestamped line; the other sends the notes and the instruction
 * to a chat model and writes back its answer. When such a sentence names someone to delete, memory
 * strings that mention the name are also blanked, the index is rebuilt from scratch and the chat
 * histories are cleared. Changes to the file share one mutex, released before the index work,
 * while the memory is edited under historial_lock. Both handlers return an absent value when the
 * sentence is not theirs.
 */
#include "kelo/notes/notas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kelo/conversation/memoria.h"
#include "kelo/core/estado.h"
#include "kelo/notes/mantenimiento_indice.h"
#include "rag_utils/almacen.h"
#include "rag_utils/documentos.h"
#include "rag_utils/indice.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::notes {

namespace fs = std::filesystem;

namespace {

// These are matched as substrings of the lowercased sentence, so "cambia" also accepts "cambiar"
// and "cambiando".
const char* const PALABRAS_EDICION[] = {"actualizar", "cambiar", "cambia", "modifica", "modificar", "edita", "editar"};
const char* const PALABRAS_BORRADO[] = {"borra", "borrar", "elimina", "eliminar", "quita", "quitar"};
// The trailing space ends the verb, so what follows it is the candidate name; "borra " does not
// match inside "borrar a Beto".
const char* const VERBOS_NOMBRE[] = {"borra ", "elimina ", "quita ", "borrar ", "eliminar ", "quitar "};

const char* const PROMPT_SISTEMA =
    "Eres un asistente que edita un archivo de notas en texto plano. Recibirás el contenido actual de las "
    "notas y una instrucción del usuario, como 'borra a Nerea, ya me pagó' o 'cambia la cantidad que me debe "
    "Beto'. Debes devolver ÚNICAMENTE el nuevo contenido completo del archivo de notas, SIN explicaciones, sin "
    "comentarios extra, sin texto adicional.";

// Counted in code points, not bytes: it is compared with the length of a UTF-32 string.
constexpr size_t MAX_NOTAS_ENVIADAS = 4000;

fs::path ruta_notas() { return fs::path(core::RUTA_NOTAS()); }

// Notes are appended and rewritten from more than one thread (main loop, Telegram).
std::mutex& mutex_notas() {
  // Not recursive: code that holds it must not call guardar_nota_simple or
  // actualizar_notas_inteligente, which both lock it.
  static std::mutex m;
  return m;
}

std::string marca_de_tiempo() {
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, whereas localtime would share one static buffer between
  // threads.
  localtime_r(&ahora, &local);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &local);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Simple notes

bool guardar_nota_simple(const std::string& nota) {
  std::string t = util::trim(nota);
  if (t.empty()) return false;
  try {
    std::lock_guard<std::mutex> lk(mutex_notas());
    fs::create_directories(ruta_notas().parent_path());
    // O_APPEND makes each write land at the end of the file; read access is needed too, for the
    // look at the last byte below.
    int fd = ::open(ruta_notas().c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
      throw std::runtime_error(std::string("no se pudo abrir ") + ruta_notas().string() + ": " +
                               util::texto_de_error(errno));
    std::string registro = "[" + marca_de_tiempo() + "] " + t + "\n";
    // A file edited by hand may end without a line break: the note still starts its own line.
    off_t tam = ::lseek(fd, 0, SEEK_END);
    // A new or empty file has no last byte to check, and a failed seek gives -1; in both cases the
    // record goes out without an extra line break.
    if (tam > 0) {
      char ultimo = 0;
      if (::pread(fd, &ultimo, 1, tam - 1) == 1 && ultimo != '\n') registro = "\n" + registro;
    }
    size_t escrito = 0;
    // write may accept only part of the data, so the loop resumes after the bytes already taken;
    // an interrupted call is simply repeated.
    while (escrito < registro.size()) {
      ssize_t n = ::write(fd, registro.data() + escrito, registro.size() - escrito);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("no se pudo escribir: ") + util::texto_de_error(err));
      }
      escrito += static_cast<size_t>(n);
    }
    // close can report a write error that came late, so the note counts as saved only once it
    // succeeds.
    if (::close(fd) != 0) throw std::runtime_error(std::string("no se pudo cerrar: ") + util::texto_de_error(errno));
    return true;
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error guardando nota: ") + e.what());
    return false;
  }
}

std::optional<std::string> manejar_comando_nota_simple(const std::string& texto) {
  std::u32string t = util::a_u32(util::trim(texto));
  // The lowercase copy serves only to recognise the prefix; the note is cut from the original text
  // and keeps its capitals. "Anota que compré pan" drops 9 characters and, once trimmed, stores
  // "compré pan". The longer prefix is tested first, since "anota " would match as well and leave
  // "que" in the note.
  std::string bajo = util::minusculas(util::a_utf8(t));
  std::u32string nota;
  if (util::empieza_con(bajo, "anota que"))
    nota = t.substr(9);
  else if (util::empieza_con(bajo, "anota "))
    nota = t.substr(5);
  else
    return std::nullopt;
  std::string n = util::trim(util::a_utf8(nota));
  if (n.empty()) return std::nullopt;

  // The note is on disk before the index is touched, so a failed reload is only logged and the
  // reply still confirms the note.
  if (!guardar_nota_simple(n)) return "No pude guardar la nota, hubo un problema con el archivo.";
  try {
    util::log("📦 RUTA_INDEX usada por preparar_rag: " + rag_utils::RUTA_INDEX().string());
    rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
    util::log("📚 RAG recargado después de agregar una nota simple.");
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo recargar el RAG tras nota simple: ") + e.what());
  }
  return "Listo, ya lo anoté.";
}

// ---------------------------------------------------------------------------------
// Rewritten notes

std::string leer_notas() {
  // A missing file reads as empty notes, while one that cannot be read throws. No lock is taken
  // here: the caller holds mutex_notas from this read to the write, or a note appended in between
  // would be lost.
  std::error_code ec;
  if (!fs::exists(ruta_notas(), ec)) return "";
  std::ifstream f(ruta_notas(), std::ios::binary);
  if (!f) throw std::runtime_error("no se pudo abrir " + ruta_notas().string() + ": " + util::texto_de_error(errno));
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) throw std::runtime_error("no se pudo leer " + ruta_notas().string());
  std::string s = ss.str();
  // A rewrite must never drop what it cannot read: bytes that are not UTF-8 stop it.
  if (util::utf8_valido(s).size() != s.size())
    throw std::runtime_error(ruta_notas().string() + " no es texto UTF-8 válido");
  return s;
}

// Replaces the whole file and throws on failure, which the caller turns into a false result. Like
// leer_notas, it relies on the caller for the lock.
void escribir_notas(const std::string& contenido) {
  fs::create_directories(ruta_notas().parent_path());
  std::string err = util::escribir_atomico(ruta_notas(), contenido);
  if (!err.empty()) throw std::runtime_error("no se pudo escribir " + ruta_notas().string() + ": " + err);
}

// Reads, asks the model and writes under a single hold of the notes mutex, so appends from other
// threads wait for the model's reply. An exception before the write, such as a missing client or a
// failed request, leaves the file as it was.
bool actualizar_notas_inteligente(const std::string& instruccion,
                                  std::shared_ptr<const conversation::ClienteOpenAI> client) {
  try {
    std::unique_lock<std::mutex> lk(mutex_notas());
    std::u32string notas = util::a_u32(leer_notas());
    std::u32string apartado;
    // Only the tail is sent. With 4500 characters, the first 500 are set aside and put back
    // unchanged before the model's answer, so the instruction can affect only the last 4000.
    // Cutting in UTF-32 cannot split a multibyte character.
    if (notas.size() > MAX_NOTAS_ENVIADAS) {
      apartado = notas.substr(0, notas.size() - MAX_NOTAS_ENVIADAS);
      notas = notas.substr(notas.size() - MAX_NOTAS_ENVIADAS);
    }
    std::string usuario = "NOTAS_ACTUALES:\n\"\"\"" + util::a_utf8(notas) + "\"\"\"\n\n\nINSTRUCCION:\n\"\"\"" +
                          instruccion + "\"\"\"\n\n\n" +
                          "Devuelve el archivo de notas COMPLETO tal como debería quedar después de aplicar la "
                          "instrucción.\n";
    if (!client) throw std::runtime_error("no hay cliente de OpenAI");
    std::string nuevo = util::trim(
        client->chat_completion(rag_utils::MODELO_CHATGPT_DOCS, {{"system", PROMPT_SISTEMA}, {"user", usuario}}, 0.1));
    // Writing an empty answer would wipe the part that was sent, so it counts as a failure.
    if (nuevo.empty()) {
      util::log("⚠️ Respuesta vacía al intentar actualizar notas.");
      return false;
    }
    escribir_notas(util::a_utf8(apartado) + nuevo + "\n");
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al actualizar notas inteligentemente: ") + e.what());
    return false;
  }
  // The notes mutex was released at the end of the try block, so the reload does not hold up other
  // note writers.
  recargar_rag_en_memoria();
  util::log("📚 RAG recargado tras actualizar/borrar notas.");
  return true;
}

// ---------------------------------------------------------------------------------
// Deletion by name

bool _es_palabra_comun(const std::string& p) {
  // Exact, lowercase matches. Without this list "borra la deuda" would give the name "la", and
  // each memory string containing those letters would be blanked.
  static const std::set<std::string> COMUNES = {
      // articles and contractions
      "el", "la", "los", "las", "lo", "un", "una", "unos", "unas", "al", "del",
      // pronouns
      "le", "les", "me", "te", "se", "nos", "os", "mi", "mis", "tu", "tus", "su", "sus", "yo", "él", "ella", "ellos",
      "ellas", "usted", "ustedes", "nuestro", "nuestra", "nuestros", "nuestras",
      // demonstratives and quantifiers
      "este", "esta", "esto", "estos", "estas", "ese", "esa", "eso", "esos", "esas", "aquel", "aquella", "aquello",
      "todo", "toda", "todos", "todas", "cada", "otro", "otra", "otros", "otras", "algo", "nada", "alguien", "nadie",
      // prepositions, conjunctions and particles
      "a", "de", "en", "con", "por", "para", "sin", "sobre", "que", "y", "e", "o", "u", "ni", "ya", "no", "si", "sí",
      "también", "tambien", "pero", "como", "cuando", "donde", "aquí", "aqui", "ahí", "ahi", "allí",
      // things a note deletion names instead of a person
      "nota", "notas", "apunte", "apuntes", "registro", "registros", "dato", "datos", "información", "informacion",
      "deuda", "deudas", "pago", "pagos", "cantidad", "línea", "linea", "lista", "archivo", "documento", "recordatorio",
      "recibo", "último", "ultimo", "última", "ultima", "primero", "primera", "anterior", "todito"};
  return COMUNES.count(p) > 0;
}

// Verbs are tried in table order, not by position in the sentence, and the first one found
// decides. "Borra a Nerea, ya me pagó" leaves "a nerea, ya me pagó"; the "a" is dropped, the comma
// stripped from "nerea,", and "Nerea" returned. An empty result means that nobody was named.
std::string extraer_nombre_a_borrar(const std::string& texto) {
  std::string t = util::minusculas(texto);
  for (const char* verbo : VERBOS_NOMBRE) {
    size_t p = t.find(verbo);
    if (p == std::string::npos) continue;
    std::string resto = util::trim(t.substr(p + std::strlen(verbo)));
    auto palabras = util::dividir_espacios(resto);
    if (!palabras.empty() && palabras[0] == "a") palabras.erase(palabras.begin());
    if (palabras.empty()) return "";
    std::string w = util::strip_chars(palabras[0], ",.;:");
    if (w.empty()) return "";
    std::u32string u = util::a_u32(w);
    // The pattern matches a word character that is neither a digit nor an underscore, so "123" is
    // refused as a name.
    bool tiene_letra = util::re::search(R"([^\W\d_])", w).has_value();
    if (_es_palabra_comun(w) || !tiene_letra || u.size() < 2) {
      util::log("ℹ️ '" + w + "' no parece el nombre de una persona; no se borra nada de la memoria.");
      return "";
    }
    // The initial is taken as a code point, so an accented one of two bytes is not cut in half.
    return util::mayusculas(util::a_utf8(u.substr(0, 1))) + util::a_utf8(u.substr(1));
  }
  return "";
}

namespace {

// Walks nested objects and arrays and replaces each string value that mentions the target with "",
// whole; keys and structure stay. The target must be lowercase and not empty, since an empty one
// is found in every string.
bool vaciar_menciones(util::json& valor, const std::string& objetivo) {
  bool cambio = false;
  auto revisar = [&](util::json& v) {
    if (v.is_object() || v.is_array()) {
      // The recursive call comes first on purpose: with the operands swapped, an earlier change
      // would short-circuit it and leave later branches unvisited.
      cambio = vaciar_menciones(v, objetivo) || cambio;
    } else if (v.is_string() && util::minusculas(v.get<std::string>()).find(objetivo) != std::string::npos) {
      v = "";
      cambio = true;
    }
  };
  if (valor.is_object()) {
    for (auto it = valor.begin(); it != valor.end(); ++it) revisar(it.value());
  } else if (valor.is_array()) {
    for (auto& e : valor) revisar(e);
  }
  return cambio;
}

}  // namespace

// Saves only when something changed, and a blank name changes nothing. The memory is edited in
// place, so the caller must hold whatever lock protects it.
bool borrar_persona_en_memoria(const std::string& nombre, util::json& memoria) {
  std::string objetivo = util::minusculas(util::trim(nombre));
  bool cambio = !objetivo.empty() && vaciar_menciones(memoria, objetivo);
  if (cambio) {
    conversation::guardar_memoria(memoria);
    util::log("🧠 Memoria actualizada: se eliminaron menciones de '" + nombre + "'.");
  } else {
    util::log("ℹ️ No encontré '" + nombre + "' dentro de la memoria persistente.");
  }
  return cambio;
}

// Any edit or deletion word claims the sentence. The notes are rewritten first, then a name is
// looked for: "borra la última nota" yields none and ends with the plain reply, while "borra a
// Beto" goes on to the memory and the index.
std::optional<std::string> manejar_comando_nota_inteligente(const std::string& texto,
                                                            std::shared_ptr<const conversation::ClienteOpenAI> client) {
  std::string t = util::minusculas(util::trim(texto));
  if (t.empty()) return std::nullopt;
  bool es_nuestro = false;
  for (const char* w : PALABRAS_EDICION) es_nuestro = es_nuestro || util::contiene(t, w);
  for (const char* w : PALABRAS_BORRADO) es_nuestro = es_nuestro || util::contiene(t, w);
  if (!es_nuestro) return std::nullopt;

  bool ok = actualizar_notas_inteligente(texto, client);
  std::string nombre = extraer_nombre_a_borrar(texto);
  if (!nombre.empty()) {
    util::log("🧹 Petición de borrado detectada para la persona: " + nombre);
    {
      // Held just for the memory edit and released before the rebuild, which takes the index lock.
      std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
      if (core::memoria.is_object() && !core::memoria.empty()) borrar_persona_en_memoria(nombre, core::memoria);
    }
    rebuild_faiss_desde_cero();
    try {
      // The rebuild has already cleared the histories; this second pass drops what was added while
      // the index was being prepared.
      limpiar_historiales();
      util::log("🧹 Historial de conversación limpiado tras el borrado.");
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error al limpiar historial tras borrado: ") + e.what());
    }
    return "Listo, borré la información relacionada con " + nombre + " y regeneré el índice.";
  }
  return ok ? std::string("Listo, actualicé tus notas.")
            : std::string("No pude actualizar las notas, hubo un problema con el archivo.");
}

}  // namespace kelo::notes
