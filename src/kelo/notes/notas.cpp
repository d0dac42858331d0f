/*
 * Saves dated notes to one text file, has a chat model rewrite that file on request, and can take
 * the last rewrite back. A command handler returns an empty optional when the text is not for it,
 * and otherwise the reply to show. A rewrite runs in a fixed order: read the file, ask the model,
 * weigh the reply, keep a version, write, refresh the index; undo reads that version pair back.
 * One mutex guards the file and its versions. leer_notas and escribir_notas do not lock, so their
 * caller must hold the mutex, which is not recursive.
 */
#include "kelo/notes/notas.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "kelo/conversation/memoria.h"
#include "kelo/core/estado.h"
#include "kelo/notes/mantenimiento_indice.h"
#include "rag_utils/almacen.h"
#include "rag_utils/documentos.h"
#include "rag_utils/indice.h"
#include "util/archivo_privado.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::notes {

namespace fs = std::filesystem;

namespace {

// Matched as substrings of the lowercased text, so "cambia" also catches "cambiado". es_pregunta
// and trata_de_las_notas narrow this wide match afterwards.
const char* const PALABRAS_EDICION[] = {"actualizar", "cambiar", "cambia", "modifica", "modificar", "edita", "editar"};
const char* const PALABRAS_BORRADO[] = {"borra", "borrar", "elimina", "eliminar", "quita", "quitar"};
// The trailing space closes each form: "borra " is not found inside "borrar a Beto". The search
// follows the order of this table, not the order of the words in the text.
const char* const VERBOS_NOMBRE[] = {"borra ", "elimina ", "quita ", "borrar ", "eliminar ", "quitar "};

// Apart from trimming, the reply goes to disk as it comes, so the prompt has to demand the whole
// file and nothing else: an explanation would become part of the notes.
const char* const PROMPT_SISTEMA =
    "Eres un asistente que edita un archivo de notas en texto plano. Recibirás el contenido actual de las "
    "notas y una instrucción del usuario, como 'borra a Nerea, ya me pagó' o 'cambia la cantidad que me debe "
    "Beto'. Debes devolver ÚNICAMENTE el nuevo contenido completo del archivo de notas, SIN explicaciones, sin "
    "comentarios extra, sin texto adicional.";

// Counted in code points, not bytes. Of longer notes only the last 4000 are sent; reescribir_notas
// puts the part before them back unchanged.
constexpr size_t MAX_NOTAS_ENVIADAS = 4000;

fs::path ruta_notas() { return fs::path(core::RUTA_NOTAS()); }

// Notes are appended and rewritten from more than one thread (main loop, Telegram).
std::mutex& mutex_notas() {
  // Code holding this mutex must not call guardar_nota_simple, reescribir_notas or
  // deshacer_ultimo_cambio_notas: they lock it themselves and would block forever.
  static std::mutex m;
  return m;
}

std::string marca_de_tiempo() {
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  // localtime_r fills this local struct; localtime would share one buffer between the threads that
  // write notes.
  localtime_r(&ahora, &local);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &local);
  return b;
}

// Earlier versions of the notes, one pair of files per model rewrite: what the file held
// before it (".anterior") and what the rewrite wrote (".nueva"). A hidden folder inside
// documentos, which the document index never reads (it reads only the files directly
// in the folder), with names no document has.
constexpr size_t VERSIONES_GUARDADAS = 20;
// versiones() finds a pair by this extension alone, so a ".nueva" without its ".anterior" is not
// offered for undo.
constexpr const char* EXT_ANTERIOR = ".anterior";
constexpr const char* EXT_NUEVA = ".nueva";

fs::path carpeta_versiones() { return ruta_notas().parent_path() / ".versiones_notas"; }

// Names that sort in the order they were made.
std::string nombre_version() {
  // Tells apart two names made within the same microsecond; it wraps after 9999 to keep its four
  // digits.
  static std::atomic<unsigned> contador{0};
  auto ahora = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(ahora);
  std::tm local{};
  localtime_r(&t, &local);
  char b[64];
  std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &local);
  // The microseconds inside the current second. Zero padding keeps each field at a fixed width so
  // that names compare as plain text: 42 µs with counter 3 gives "-000042-0003".
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(ahora.time_since_epoch()).count() % 1000000;
  char resto[48];
  std::snprintf(resto, sizeof resto, "-%06lld-%04u", static_cast<long long>(us), contador++ % 10000);
  return std::string("notas_kelo-") + b + resto;
}

// The versions kept, oldest first (their base names, without the extension).
std::vector<std::string> versiones() {
  // A missing folder sets ec and leaves the list empty, which undo reads as "nothing to undo"
  // rather than as an error.
  std::vector<std::string> out;
  std::error_code ec;
  // increment(ec) ends the loop on a read error, where ++ would throw.
  for (fs::directory_iterator it(carpeta_versiones(), ec), fin; !ec && it != fin; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (util::termina_con(n, EXT_ANTERIOR)) out.push_back(n.substr(0, n.size() - std::strlen(EXT_ANTERIOR)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the file byte for byte, which the comparisons in undo depend on. An empty file sets the
// fail bit on ss and not on f, so it comes back as "" and not as an error.
std::string leer_archivo(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error("no se pudo abrir " + ruta.string() + ": " + util::texto_de_error(errno));
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) throw std::runtime_error("no se pudo leer " + ruta.string());
  return ss.str();
}

// Turns the error text of the util call into an exception, so that a failed step leaves the
// caller's try block before the next one runs.
void escribir_privado(const fs::path& ruta, const std::string& contenido) {
  std::string err = util::escribir_archivo_privado(ruta, contenido);
  if (!err.empty()) throw std::runtime_error("no se pudo escribir " + ruta.string() + ": " + err);
}

// Keeps `anterior` (the file before a rewrite) and `nueva` (what the rewrite writes),
// then drops the oldest versions beyond VERSIONES_GUARDADAS. Throws when the version
// cannot be kept: the rewrite then does not happen.
void guardar_version(const std::string& anterior, const std::string& nueva) {
  std::error_code ec;
  if (!util::crear_carpeta_privada(carpeta_versiones(), ec))
    throw std::runtime_error("no se pudo crear " + carpeta_versiones().string() + ": " + ec.message());
  // Sets the mode also on a folder that was already there. A failure here is ignored: ec is not
  // looked at again.
  fs::permissions(carpeta_versiones(), static_cast<fs::perms>(util::MODO_CARPETA_PRIVADA), ec);
  const fs::path base = carpeta_versiones() / nombre_version();
  escribir_privado(base.string() + EXT_ANTERIOR, anterior);
  escribir_privado(base.string() + EXT_NUEVA, nueva);
  auto todas = versiones();
  // Index 0 is the oldest. With 22 versions, 0 + 20 and 1 + 20 are below 22, so two pairs go and
  // 20 stay. The sum on the left avoids subtracting below zero when there are fewer than 20.
  for (size_t i = 0; i + VERSIONES_GUARDADAS < todas.size(); ++i) {
    fs::remove(carpeta_versiones() / (todas[i] + EXT_ANTERIOR), ec);
    fs::remove(carpeta_versiones() / (todas[i] + EXT_NUEVA), ec);
  }
}

// Blank lines do not count, so a reply that only closes up the spacing is not taken for one that
// loses notes.
size_t lineas_con_texto(const std::string& s) {
  size_t n = 0;
  for (const auto& l : util::dividir(s, "\n"))
    if (!util::trim(l).empty()) ++n;
  return n;
}

// A question never changes the notes: "¿cómo se quita una mancha de vino?".
bool es_pregunta(const std::string& t_norm) {
  // A question mark anywhere is enough. Without one, the question word has to open the text, after
  // greetings such as "oye kelo": "oye kelo, como borro una nota" is a question, while "borra lo
  // que te dije" is not, since its "que" comes later.
  if (util::contiene(t_norm, "?") || util::contiene(t_norm, "¿")) return true;
  return util::re::search(R"(^\W*(?:(?:kelo|oye|hola|y)\W+)*(?:que|como|cual|cuales|cuando|donde|adonde|por\s+que|)"
                          R"(cuanto|cuanta|cuantos|cuantas|quien|quienes|explicame|resume|resumeme)\b)",
                          t_norm)
      .has_value();
}

// Words that name nothing of their own: never taken as what the notes talk about.
bool palabra_vacia(const std::string& folded) {
  // Takes a word already folded and lowercased. The verbs of the request are here because they
  // could also occur in the notes, and "cambia" in both would prove nothing.
  static const std::set<std::string> OTRAS = {
      "actualizar", "actualiza", "cambiar", "cambia", "modifica", "modificar", "edita",  "editar", "borra", "borrar",
      "elimina",    "eliminar",  "quita",   "quitar", "pon",      "ponle",     "dejalo", "deja",   "ahora", "hoy",
      "ayer",       "manana",    "favor",   "kelo",   "porque",   "pues",      "bien",   "mas",    "menos", "muy",
      "hay",        "ser",       "esta",    "estan",  "tiene",    "tengo",     "debe",   "hace",   "hacer", "cosa",
      "cosas",      "vez",       "veces",   "cada",   "ano",      "anos",      "dia",    "dias",   "alli"};
  // The common words' list holds the folded spelling beside each accented one ("alli" is
  // the one it lacks).
  if (folded.size() < 3 || OTRAS.count(folded)) return true;
  return _es_palabra_comun(folded);
}

// The request speaks of the notes ("nota", "apunte", "lo que anoté") or names a person
// or thing the notes hold ("borra a Nerea" with Nerea in them).
bool trata_de_las_notas(const std::string& t_norm, const std::string& notas) {
  if (util::re::search(R"(\b(?:notas?|apuntes?|anotaciones|anotado|lo\s+que\s+(?:anote|apunte|te\s+dije))\b)", t_norm))
    return true;
  // Both sides get the same normalisation before they are compared word by word. For "borra a
  // Nerea" with "Nerea me debe 20" in the file, "borra" and "a" are passed over and "nerea" is
  // found in both. With empty notes only the words of the pattern above can give true.
  const std::string notas_norm = util::_normalizar_texto(notas);
  std::set<std::string> en_notas;
  for (const auto& m : util::re::compilar(R"(\w+)").finditer(notas_norm)) en_notas.insert(m.group());
  for (const auto& m : util::re::compilar(R"(\w+)").finditer(t_norm)) {
    const std::string w = m.group();
    if (!palabra_vacia(w) && en_notas.count(w)) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Simple notes

bool guardar_nota_simple(const std::string& nota) {
  // Appends one line, such as "[2025-05-10 09:00:00] comprar pan". Returns false for blank text
  // and for any failure, which is logged here and not thrown.
  std::string t = util::trim(nota);
  if (t.empty()) return false;
  try {
    std::lock_guard<std::mutex> lk(mutex_notas());
    fs::create_directories(ruta_notas().parent_path());
    // Never appended through a link planted at the name; the notes are the owner's alone.
    util::ArchivoPrivado f;
    // The methods of ArchivoPrivado used here return an error text, empty on success. Throwing
    // sends each failure to the one catch below.
    if (std::string e = f.anadir(ruta_notas()); !e.empty()) throw std::runtime_error(e);
    std::string registro = "[" + marca_de_tiempo() + "] " + t + "\n";
    // A file edited by hand may end without a line break: the note still starts its own line.
    if (const long long tam = f.tamano(); tam > 0) {
      char ultimo = 0;
      // pread looks at the last byte without moving the file position. If it cannot read it, the
      // note is written without the extra line break.
      if (::pread(f.fd(), &ultimo, 1, tam - 1) == 1 && ultimo != '\n') registro = "\n" + registro;
    }
    if (std::string e = f.escribir(registro); !e.empty()) throw std::runtime_error(e);
    // Closing is checked too, so an error that shows up only then is not reported as a saved note.
    if (std::string e = f.cerrar(); !e.empty()) throw std::runtime_error(e);
    return true;
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error guardando nota: ") + e.what());
    return false;
  }
}

// The prefix is tested on a lowercased copy, but the note is cut from the original, so "Anota que
// Beto me debe 20" keeps the capital of Beto. A command with nothing after it returns an empty
// optional.
std::optional<std::string> manejar_comando_nota_simple(const std::string& texto) {
  std::u32string t = util::a_u32(util::trim(texto));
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

  // The mutex is free again once this returns, so the refresh below runs without it. The reply
  // speaks of the note alone: a refresh that fails does not change it.
  if (!guardar_nota_simple(n)) return "No pude guardar la nota, hubo un problema con el archivo.";
  recargar_rag_en_memoria("📦 RUTA_INDEX usada por preparar_rag: " + rag_utils::RUTA_INDEX().string(),
                          "📚 RAG recargado después de agregar una nota simple.",
                          "⚠️ No se pudo recargar el RAG tras nota simple: ");
  return "Listo, ya lo anoté.";
}

// ---------------------------------------------------------------------------------
// Rewritten notes

std::string leer_notas() {
  // The caller holds mutex_notas from this read until its write; otherwise a note appended in
  // between would be overwritten.
  std::error_code ec;
  if (!fs::exists(ruta_notas(), ec)) return "";
  std::string s = leer_archivo(ruta_notas());
  // A rewrite must never drop what it cannot read: bytes that are not UTF-8 stop it.
  if (util::utf8_valido(s).size() != s.size())
    throw std::runtime_error(ruta_notas().string() + " no es texto UTF-8 válido");
  return s;
}

// Takes no lock and keeps no copy of the old text. Inside this file each call comes after a
// version was saved or read back.
void escribir_notas(const std::string& contenido) {
  fs::create_directories(ruta_notas().parent_path());
  escribir_privado(ruta_notas(), contenido);
}

namespace {

// "fallida" covers exceptions and an empty reply; "rechazada" means that the model did answer, but
// its text dropped too many lines. In both cases the notes file is not replaced by the reply.
enum class Reescritura { hecha, fallida, rechazada };

struct ResultadoReescritura {
  // Starts as a failure so that early returns and the catch need not set it.
  Reescritura estado = Reescritura::fallida;
  size_t antes = 0, quitadas = 0;  // lines of the notes, and how many the model dropped
};

// Sends the notes and the instruction to the model and writes what comes back. `borra_a_alguien`
// lifts the limit on lost lines, since deleting a person may rightly remove most of a short file.
ResultadoReescritura reescribir_notas(const std::string& instruccion,
                                      const std::shared_ptr<const conversation::ClienteOpenAI>& client,
                                      bool borra_a_alguien) {
  ResultadoReescritura res;
  try {
    // Held during the model call as well, so a note arriving meanwhile waits and is appended to
    // the rewritten file instead of being lost with the old text. It is released at the end of the
    // try block.
    std::unique_lock<std::mutex> lk(mutex_notas());
    const std::string actuales = leer_notas();
    std::u32string notas = util::a_u32(actuales);
    std::u32string apartado;
    // Works on code points so that the cut never splits a character. With 5000 of them, the first
    // 1000 go to apartado and the last 4000 to the model, which therefore cannot change the older
    // part.
    if (notas.size() > MAX_NOTAS_ENVIADAS) {
      apartado = notas.substr(0, notas.size() - MAX_NOTAS_ENVIADAS);
      notas = notas.substr(notas.size() - MAX_NOTAS_ENVIADAS);
    }
    std::string usuario = "NOTAS_ACTUALES:\n\"\"\"" + util::a_utf8(notas) + "\"\"\"\n\n\nINSTRUCCION:\n\"\"\"" +
                          instruccion + "\"\"\"\n\n\n" +
                          "Devuelve el archivo de notas COMPLETO tal como debería quedar después de aplicar la "
                          "instrucción.\n";
    // A null client is reported like any other failure, before anything has been written.
    if (!client) throw std::runtime_error("no hay cliente de OpenAI");
    std::string nuevo = util::trim(
        client->chat_completion(rag_utils::MODELO_CHATGPT_DOCS, {{"system", PROMPT_SISTEMA}, {"user", usuario}}, 0.1));
    if (nuevo.empty()) {
      util::log("⚠️ Respuesta vacía al intentar actualizar notas.");
      return res;
    }
    // The reply was trimmed, so it gets its final line break back and the next note starts on its
    // own line.
    const std::string contenido = util::a_utf8(apartado) + nuevo + "\n";
    // A reply that throws away most of the notes on a request that deletes no one is an
    // answer to something else, not the notes: it is not written.
    res.antes = lineas_con_texto(actuales);
    const size_t despues = lineas_con_texto(contenido);
    // The net loss of lines, not a comparison of their text. The test before the subtraction keeps
    // the unsigned result from wrapping when the notes grow.
    res.quitadas = despues < res.antes ? res.antes - despues : 0;
    // Exactly half may go: of 10 lines, losing 5 passes and losing 6 is refused. Empty notes give
    // 0 > 0 and pass.
    if (!borra_a_alguien && res.quitadas * 2 > res.antes) {
      util::log("⚠️ No se reescribieron las notas: la respuesta quitaba " + std::to_string(res.quitadas) + " de " +
                std::to_string(res.antes) + " líneas sin que se pidiera borrar a nadie.");
      res.estado = Reescritura::rechazada;
      return res;
    }
    // Before the write: if the version cannot be kept, the exception leaves the notes as they
    // were.
    guardar_version(actuales, contenido);
    escribir_notas(contenido);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al actualizar notas inteligentemente: ") + e.what());
    return res;
  }
  // Past the try block the mutex is free, so notes can be saved while the index is being prepared.
  recargar_rag_en_memoria();
  util::log("📚 RAG recargado tras actualizar/borrar notas.");
  res.estado = Reescritura::hecha;
  return res;
}

}  // namespace

bool actualizar_notas_inteligente(const std::string& instruccion,
                                  std::shared_ptr<const conversation::ClienteOpenAI> client) {
  // The name found only decides whether many lines may go. Memory and histories are left alone
  // here; manejar_comando_nota_inteligente clears those.
  return reescribir_notas(instruccion, client, !extraer_nombre_a_borrar(instruccion).empty()).estado ==
         Reescritura::hecha;
}

// Restores the newest pair and then deletes it, so calling again goes one rewrite further back.
// Each path returns a reply, including the failures.
std::optional<std::string> deshacer_ultimo_cambio_notas() {
  try {
    std::unique_lock<std::mutex> lk(mutex_notas());
    auto todas = versiones();
    if (todas.empty()) return std::string("No tengo ningún cambio de tus notas que deshacer.");
    const fs::path base = carpeta_versiones() / todas.back();
    const std::string anterior = leer_archivo(base.string() + EXT_ANTERIOR);
    std::error_code ec;
    // A missing ".nueva" reads as "", which can equal only an empty notes file; the prefix branch
    // below refuses an empty text, since every file starts with it.
    const std::string escrita =
        fs::exists(base.string() + EXT_NUEVA, ec) ? leer_archivo(base.string() + EXT_NUEVA) : std::string();
    const std::string actuales = leer_notas();
    std::string restaurada;
    if (actuales == escrita) {
      restaurada = anterior;
    } else if (!escrita.empty() && util::empieza_con(actuales, escrita)) {
      // Notes added after the rewrite (a simple note, a bill) stay.
      restaurada = anterior;
      if (!restaurada.empty() && restaurada.back() != '\n') restaurada += "\n";
      // Keeps what follows the rewritten text. If the rewrite turned "A\nB\n" into "A\n" and the
      // file now holds "A\nC\n", the result is "A\nB\nC\n".
      restaurada += actuales.substr(escrita.size());
    } else {
      util::log("⚠️ No se deshizo el cambio de las notas: el archivo cambió después de la última reescritura.");
      return std::string(
          "No deshice nada: tus notas cambiaron después del último cambio y no quiero perder lo que tienen.");
    }
    // The pair is deleted only after this write succeeds, so a failed undo can be tried again.
    escribir_notas(restaurada);
    fs::remove(base.string() + EXT_ANTERIOR, ec);
    fs::remove(base.string() + EXT_NUEVA, ec);
    util::log("↩️ Notas devueltas a su versión anterior.");
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al deshacer el cambio de las notas: ") + e.what());
    return std::string("No pude deshacer el cambio de las notas, hubo un problema con el archivo.");
  }
  recargar_rag_en_memoria();
  return std::string("Listo, deshice el último cambio de tus notas.");
}

// ---------------------------------------------------------------------------------
// Deletion by name

bool _es_palabra_comun(const std::string& p) {
  // Compared exactly, in lowercase. Accented and plain spellings stand side by side because
  // extraer_nombre_a_borrar passes words as typed and palabra_vacia passes folded ones.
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

// "borra a Nerea, ya me pagó" becomes "a nerea, ya me pagó" after the verb; "a" is dropped, the
// comma stripped, and "Nerea" returned. One word is taken, so a surname is left out. The first
// verb of the table that is found decides, even when its word is rejected.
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
    // The class matches a word character that is neither a digit nor an underscore, that is, a
    // letter: "borra 20 euros" names no one.
    bool tiene_letra = util::re::search(R"([^\W\d_])", w).has_value();
    if (_es_palabra_comun(w) || !tiene_letra || u.size() < 2) {
      util::log("ℹ️ '" + w + "' no parece el nombre de una persona; no se borra nada de la memoria.");
      return "";
    }
    // Cut by code point, because an accented first letter takes more than one byte.
    return util::mayusculas(util::a_utf8(u.substr(0, 1))) + util::a_utf8(u.substr(1));
  }
  return "";
}

namespace {

// `objetivo` must be lowercase and not empty: an empty text is found in every string and would
// blank the whole memory.
bool vaciar_menciones(util::json& valor, const std::string& objetivo) {
  bool cambio = false;
  auto revisar = [&](util::json& v) {
    if (v.is_object() || v.is_array()) {
      // The recursive call stands before the ||, so it still runs after an earlier match has set
      // cambio.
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

bool borrar_persona_en_memoria(const std::string& nombre, util::json& memoria) {
  std::string objetivo = util::minusculas(util::trim(nombre));
  // The empty name is stopped here, before the walk.
  bool cambio = !objetivo.empty() && vaciar_menciones(memoria, objetivo);
  if (cambio) {
    conversation::guardar_memoria(memoria);
    util::log("🧠 Memoria actualizada: se eliminaron menciones de '" + nombre + "'.");
  } else {
    util::log("ℹ️ No encontré '" + nombre + "' dentro de la memoria persistente.");
  }
  return cambio;
}

std::optional<std::string> manejar_comando_nota_inteligente(const std::string& texto,
                                                            std::shared_ptr<const conversation::ClienteOpenAI> client) {
  // Decides whether the text is for the notes, then rewrites them. An empty optional means that it
  // is not; the tests run from cheap word checks to reading the file.
  std::string t = util::minusculas(util::trim(texto));
  if (t.empty()) return std::nullopt;
  const std::string t_norm = util::_normalizar_texto(t);
  // Undo comes first because its verbs are not in the two word lists, so the text would be turned
  // away below.
  if (!es_pregunta(t_norm) &&
      util::re::search(R"(\b(?:deshaz|deshacer|deshaga|revierte|revertir|restaura|restaurar|recupera|recuperar)\b)",
                       t_norm) &&
      util::re::search(R"(\b(?:notas?|apuntes?)\b)", t_norm))
    return deshacer_ultimo_cambio_notas();
  bool es_nuestro = false;
  for (const char* w : PALABRAS_EDICION) es_nuestro = es_nuestro || util::contiene(t, w);
  for (const char* w : PALABRAS_BORRADO) es_nuestro = es_nuestro || util::contiene(t, w);
  if (!es_nuestro) return std::nullopt;
  // Only a request about the notes, and never a question, reaches the rewrite.
  if (es_pregunta(t_norm)) return std::nullopt;
  {
    std::string notas;
    try {
      // Locked for the read alone: reescribir_notas locks the same mutex later, and holding it
      // here would block this thread.
      std::lock_guard<std::mutex> lk(mutex_notas());
      notas = leer_notas();
    } catch (const std::exception&) {
      // An unreadable file is the rewrite's to report.
    }
    if (!trata_de_las_notas(t_norm, notas)) return std::nullopt;
  }

  // The name serves twice: it lifts the limit on lost lines, and it starts the clearing of memory,
  // index and histories.
  std::string nombre = extraer_nombre_a_borrar(texto);
  ResultadoReescritura r = reescribir_notas(texto, client, !nombre.empty());
  if (r.estado == Reescritura::rechazada)
    return "No cambié tus notas: el cambio quitaba " + std::to_string(r.quitadas) + " de sus " +
           std::to_string(r.antes) + " líneas y tu petición no borra a nadie. Dime qué quieres borrar.";
  bool ok = r.estado == Reescritura::hecha;
  if (!nombre.empty()) {
    util::log("🧹 Petición de borrado detectada para la persona: " + nombre);
    {
      // Covers the check, the change and the saving of the memory, and is released before the long
      // index rebuild.
      std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
      if (core::memoria.is_object() && !core::memoria.empty()) borrar_persona_en_memoria(nombre, core::memoria);
    }
    rebuild_faiss_desde_cero();
    try {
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
