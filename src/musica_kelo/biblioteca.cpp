/*
 * Indexes the MP3 files and subfolders of the music folder and matches free-text requests against
 * them. Loading walks the tree once for songs and once for folders, normalizes the names and
 * publishes both lists together as read-only snapshots behind one mutex. A search normalizes the
 * request, strips the command phrases and picks the most similar stored name that reaches a
 * threshold. Separately, a word table and a few question rules decide whether a text is a music
 * command and which action it asks for.
 */
#include "musica_kelo/biblioteca.h"

#include <utf8proc.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "util/log.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::musica_kelo {
namespace fs = std::filesystem;

// The play triggers first, then the pause, continue and next words.
const std::vector<PalabraMusica> PALABRAS_MUSICA = {
    {"pon ", PedidoMusica::reproducir},
    {"ponla", PedidoMusica::reproducir},
    {"pon la", PedidoMusica::reproducir},
    {"pon la cancion", PedidoMusica::reproducir},
    {"pon la canción", PedidoMusica::reproducir},
    {"reproduce", PedidoMusica::reproducir},
    {"reprodúcela", PedidoMusica::reproducir},
    {"reproducela", PedidoMusica::reproducir},
    {"quiero escuchar", PedidoMusica::reproducir},
    {"quiero oir", PedidoMusica::reproducir},
    {"quiero oír", PedidoMusica::reproducir},
    {"pausa", PedidoMusica::pausa},
    {"pausar", PedidoMusica::pausa},
    {"deten", PedidoMusica::pausa},
    {"detener", PedidoMusica::pausa},
    {"stop", PedidoMusica::pausa},
    {"para la musica", PedidoMusica::pausa},
    {"para la música", PedidoMusica::pausa},
    {"continua", PedidoMusica::continuar},
    {"continuar", PedidoMusica::continuar},
    {"reanuda", PedidoMusica::continuar},
    {"reanudar", PedidoMusica::continuar},
    {"sigue", PedidoMusica::continuar},
    {"resume", PedidoMusica::continuar},
    {"siguiente", PedidoMusica::siguiente},
    {"siguiete", PedidoMusica::siguiente},
    {"next", PedidoMusica::siguiente},
    {"salta", PedidoMusica::siguiente},
    {"skip", PedidoMusica::siguiente},
};

namespace {
// Without a value it takes the whole table, otherwise only the words of that request; the table's
// order is kept.
std::vector<std::string> palabras_de(std::optional<PedidoMusica> pedido) {
  std::vector<std::string> out;
  for (const auto& p : PALABRAS_MUSICA)
    if (!pedido || p.pedido == *pedido) out.push_back(p.palabra);
  return out;
}
}  // namespace

// These lists are filled during static initialization, which runs from top to bottom within a
// source file, so PALABRAS_MUSICA must stay above them.
const std::vector<std::string> DISPARADORES_MUSICA = palabras_de(std::nullopt);
const std::vector<std::string> FRASES_MUSICA_PAUSA = palabras_de(PedidoMusica::pausa);
const std::vector<std::string> FRASES_MUSICA_CONTINUAR = palabras_de(PedidoMusica::continuar);
const std::vector<std::string> FRASES_MUSICA_SIGUIENTE = palabras_de(PedidoMusica::siguiente);

// _limpiar_peticion() removes the phrases in this order, so a longer one must come before any
// phrase it contains. With "pon" first, "pon la cancion" would lose "pon", then "cancion", and
// leave a stray "la" in the query.
const std::vector<std::string> FRASES_QUITAR_CANCION = {
    "pon la cancion",  "pon la rolita", "pon la rola",       "pon",    "reproduce",
    "quiero escuchar", "quiero oir",    "quiero la cancion", "cancion"};

// The same order rule holds here: "pon la carpeta" goes before "carpeta", and "pon la" before
// "pon".
const std::vector<std::string> FRASES_QUITAR_CARPETA = {
    "pon la carpeta", "reproduce la carpeta", "reproduce carpeta", "pon carpeta", "carpeta", "pon la", "pon"};

fs::path CARPETA_MUSICA() { return util::BASE_DIR() / "musica"; }

namespace {

// Accepts the Unicode letter and number categories, so "ñ" or "é" count as letters. Combining
// marks are not among them: one that reached the loop of normalizar_texto() would turn into a
// blank.
bool es_letra_o_digito(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Collapses runs of white space into one blank and trims both ends.
std::string colapsar_espacios(std::string_view texto) { return util::unir(util::dividir_espacios(texto), " "); }

// Python's os.path.splitext on a bare file name: leading dots do not start an extension.
std::string sin_extension(const std::string& nombre) {
  size_t punto = nombre.rfind('.');
  if (punto == std::string::npos) return nombre;
  // In ".mp3" the last dot is at 0 and the first other character at 1, so the name stays whole. In
  // "tema.v2.mp3" only the last dot counts, which gives "tema.v2". A name made only of dots is
  // returned unchanged.
  size_t primero = nombre.find_first_not_of('.');
  if (primero == std::string::npos || punto < primero) return nombre;
  return nombre.substr(0, punto);
}

struct NivelRecorrido {
  fs::path ruta;
  std::vector<std::string> carpetas;  // direct subfolder names, in listing order
  std::vector<std::string> archivos;  // everything else
};

// Lists one folder as a top-down directory walk does: symbolic links to folders count as
// folders (listed, not entered). An unreadable folder gives nothing.
bool listar(const fs::path& ruta, NivelRecorrido& nivel) {
  nivel.ruta = ruta;
  std::error_code ec;
  fs::directory_iterator it(ruta, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Entries read before a failure are kept, and the level still counts as listed.
    if (ec) break;
    std::error_code e2;
    // When the type cannot be determined this gives false, and the entry goes with the files.
    bool es_dir = it->is_directory(e2);
    std::string nombre = it->path().filename().string();
    (es_dir ? nivel.carpetas : nivel.archivos).push_back(std::move(nombre));
  }
  return true;
}

// Depth-first walk from `raiz`; `visitar` sees every folder level in walk order.
template <typename F>
void recorrer(const fs::path& raiz, F&& visitar) {
  // An explicit stack replaces recursion, so a deep tree does not use up the call stack.
  std::vector<fs::path> pila{raiz};
  while (!pila.empty()) {
    fs::path actual = std::move(pila.back());
    pila.pop_back();
    NivelRecorrido nivel;
    // A folder that cannot be opened is skipped and the walk goes on with the rest.
    if (!listar(actual, nivel)) continue;
    visitar(nivel);
    // Pushed in reverse because the stack hands back the last one first: for folders A and B, B
    // goes in before A, so A and its whole subtree are visited before B.
    for (auto it = nivel.carpetas.rbegin(); it != nivel.carpetas.rend(); ++it) {
      fs::path sub = actual / *it;
      std::error_code ec;
      // Not entering links keeps a link that points to a parent folder from sending the walk round
      // forever.
      if (fs::is_symlink(sub, ec)) continue;
      pila.push_back(std::move(sub));
    }
  }
}

// Guards the two pointers, not the vectors: those are const once published, so readers go through
// their own copy of the pointer without the lock.
std::mutex biblioteca_m;
// Both pointers start at empty vectors, so a reader gets a usable list even before the first load.
std::shared_ptr<const std::vector<Cancion>> g_canciones = std::make_shared<const std::vector<Cancion>>();
std::shared_ptr<const std::vector<CarpetaMusica>> g_carpetas = std::make_shared<const std::vector<CarpetaMusica>>();

// Longest common run of a[alo:ahi] and b[blo:bhi]: (i, j, size). Scans a, then b, in
// increasing order and keeps a run only when strictly longer, so that ties go to the
// earliest start in a, then in b.
struct Bloque {
  // Start in a, start in b and length; a length of 0 means the ranges share no character.
  size_t i, j, k;
};

Bloque bloque_mas_largo(const std::u32string& a, size_t alo, size_t ahi, const std::u32string& b, size_t blo,
                        size_t bhi, std::vector<size_t>& fila, std::vector<size_t>& nueva) {
  Bloque mejor{alo, blo, 0};
  // fila[j + 1]: length of the common run ending at a[i-1], b[j].
  std::fill(fila.begin() + static_cast<std::ptrdiff_t>(blo), fila.begin() + static_cast<std::ptrdiff_t>(bhi) + 1, 0);
  for (size_t i = alo; i < ahi; ++i) {
    // Left border of the row: a run starting at `blo` has nothing before it in this range. It is
    // reset for each row because the swapped buffer may still hold values from another range.
    nueva[blo] = 0;
    for (size_t j = blo; j < bhi; ++j) {
      // Extends the run that ended one character earlier in both texts. For "casa" and "masa" the
      // matches at 1, 2 and 3 count 1, 2 and 3; the last has i = j = 3 and k = 3, so the run
      // starts at 3 + 1 - 3 = 1.
      size_t k = a[i] == b[j] ? fila[j] + 1 : 0;
      nueva[j + 1] = k;
      if (k > mejor.k) mejor = {i + 1 - k, j + 1 - k, k};
    }
    std::swap(fila, nueva);
  }
  return mejor;
}

// Takes the longest common run, then does the same with what lies to its left and to its right,
// and adds up the lengths. "casa" and "masa" share "asa"; the remaining "c" and "m" add nothing,
// so the total is 3.
size_t caracteres_coincidentes(const std::u32string& a, const std::u32string& b) {
  // Both rows are sized once for the whole of b and reused for every stretch; the extra cell is
  // for the index j + 1.
  std::vector<size_t> fila(b.size() + 1, 0), nueva(b.size() + 1, 0);
  struct Tramo {
    size_t alo, ahi, blo, bhi;
  };
  std::vector<Tramo> pendientes{{0, a.size(), 0, b.size()}};
  size_t total = 0;
  while (!pendientes.empty()) {
    Tramo t = pendientes.back();
    pendientes.pop_back();
    Bloque m = bloque_mas_largo(a, t.alo, t.ahi, b, t.blo, t.bhi, fila, nueva);
    if (m.k == 0) continue;
    total += m.k;
    // A side is queued only when both texts have characters left there. The order in which the
    // stretches are handled does not matter, as only the sum is used.
    if (t.alo < m.i && t.blo < m.j) pendientes.push_back({t.alo, m.i, t.blo, m.j});
    if (m.i + m.k < t.ahi && m.j + m.k < t.bhi) pendientes.push_back({m.i + m.k, t.ahi, m.j + m.k, t.bhi});
  }
  return total;
}

double ratio_u32(const std::u32string& a, const std::u32string& b) {
  size_t longitud = a.size() + b.size();
  // Two empty texts count as equal, which also avoids dividing zero by zero.
  if (longitud == 0) return 1.0;
  // Twice the matching characters over the total length: for "casa" and "masa", 2 * 3 / 8 = 0.75.
  return 2.0 * static_cast<double>(caracteres_coincidentes(a, b)) / static_cast<double>(longitud);
}

template <typename Registro>
std::optional<Registro> buscar_por_nombre(const std::vector<Registro>& registros, std::string_view peticion,
                                          const std::vector<std::string>& frases) {
  if (registros.empty()) return std::nullopt;
  std::string consulta = _limpiar_peticion(peticion, frases);
  // A request made only of command phrases, such as "pon", names nothing and finds nothing.
  if (consulta.empty()) return std::nullopt;
  std::vector<std::string_view> nombres;
  nombres.reserve(registros.size());
  // These are views into `registros`, which must stay unchanged until the search is over.
  for (const auto& r : registros) nombres.emplace_back(r.nombre_norm);
  auto elegido = _mejor_nombre(nombres, consulta);
  if (!elegido) return std::nullopt;
  // When several records share the chosen name, the first in the list wins; for songs and folders
  // that is the first one met by the walk.
  for (const auto& r : registros)
    if (r.nombre_norm == *elegido) return r;
  return std::nullopt;
}

}  // namespace

// Stored names and requests both go through here, which is what makes them comparable. Other
// characters become blanks instead of vanishing, so the words of "ac-dc" stay apart as "ac dc".
std::string normalizar_texto(std::string_view texto) {
  std::u32string cps = util::a_u32(util::_normalizar_texto(util::minusculas(texto)));
  for (auto& cp : cps) {
    if (es_letra_o_digito(cp) || cp == U'.' || cp == U'_' || util::es_espacio(cp)) continue;
    cp = U' ';
  }
  return colapsar_espacios(util::a_utf8(cps));
}

std::vector<Cancion> cargar_biblioteca_mp3(const fs::path& carpeta) {
  std::vector<Cancion> canciones;
  std::error_code ec;
  // An error while checking counts as a missing folder; either way the result is an empty list and
  // a log line.
  if (!fs::exists(carpeta, ec)) {
    util::log("[MÚSICA] La carpeta no existe: " + carpeta.string());
    return canciones;
  }
  recorrer(carpeta, [&](const NivelRecorrido& nivel) {
    for (const auto& nombre : nivel.archivos) {
      // The name is lower-cased for the test only, so "TEMA.MP3" is accepted and keeps its
      // spelling in the path.
      if (!util::termina_con(util::minusculas(nombre), ".mp3")) continue;
      Cancion c;
      c.ruta = (nivel.ruta / nombre).string();
      c.nombre_original = sin_extension(nombre);
      c.nombre_norm = normalizar_texto(c.nombre_original);
      canciones.push_back(std::move(c));
    }
  });
  util::log("[MÚSICA] " + std::to_string(canciones.size()) + " canciones encontradas en " + carpeta.string());
  return canciones;
}

// Lists the subfolders at every depth but not the root itself. A linked folder appears here,
// although the walk does not enter it and so finds none of its songs.
std::vector<CarpetaMusica> cargar_carpetas_musica(const fs::path& carpeta_raiz) {
  std::vector<CarpetaMusica> carpetas;
  std::error_code ec;
  if (!fs::exists(carpeta_raiz, ec)) {
    util::log("[MÚSICA] La carpeta raíz no existe: " + carpeta_raiz.string());
    return carpetas;
  }
  recorrer(carpeta_raiz, [&](const NivelRecorrido& nivel) {
    for (const auto& nombre : nivel.carpetas) {
      CarpetaMusica c;
      c.ruta_carpeta = (nivel.ruta / nombre).string();
      c.nombre_original = nombre;
      c.nombre_norm = normalizar_texto(nombre);
      carpetas.push_back(std::move(c));
    }
  });
  util::log("[MÚSICA] " + std::to_string(carpetas.size()) + " carpetas de música detectadas en " +
            carpeta_raiz.string());
  return carpetas;
}

// Compares code points instead of bytes, so an accented letter stored as one code point counts as
// one character.
double _ratio_similitud(std::string_view a, std::string_view b) { return ratio_u32(util::a_u32(a), util::a_u32(b)); }

// The query is decoded once here, so each comparison only has to decode the name.
ComparadorSimilitud::ComparadorSimilitud(std::string_view consulta) : b_(util::a_u32(consulta)) {}

// The name goes first and the query second. Ties between runs are settled by position in the first
// text, so swapping the two could change the result.
double ComparadorSimilitud::ratio(std::string_view nombre) const { return ratio_u32(util::a_u32(nombre), b_); }

// The matches cannot outnumber the characters of the shorter text, so the lengths alone give a
// limit. A name of 20 and a query of 5 cannot exceed 2 * 5 / 25 = 0.4.
double ComparadorSimilitud::cota_superior(std::string_view nombre) const {
  size_t la = util::longitud_u8(nombre);
  size_t longitud = la + b_.size();
  if (longitud == 0) return 1.0;
  return 2.0 * static_cast<double>(std::min(la, b_.size())) / static_cast<double>(longitud);
}

std::string _limpiar_peticion(std::string_view peticion_usuario, const std::vector<std::string>& frases) {
  std::string texto = normalizar_texto(peticion_usuario);
  // The text is already normalized, so the phrases must be written in that form to be found. Each
  // leaves a blank behind, which keeps its neighbours from joining; the final collapse removes the
  // extra ones.
  for (const auto& f : frases) texto = util::reemplazar_todo(std::move(texto), f, " ");
  return colapsar_espacios(texto);
}

std::optional<std::string> _mejor_nombre(const std::vector<std::string_view>& nombres, std::string_view consulta) {
  ComparadorSimilitud comparador(consulta);
  std::optional<std::string_view> mejor;
  double mejor_ratio = 0.0;
  for (std::string_view nombre : nombres) {
    double cota = comparador.cota_superior(nombre);
    // The cheap limit spares the full comparison for names that cannot win. A limit equal to the
    // best ratio still goes through, because a tie may be won by name.
    if (cota < UMBRAL_SIMILITUD || (mejor && cota < mejor_ratio)) continue;
    double r = comparador.ratio(nombre);
    if (r < UMBRAL_SIMILITUD) continue;
    // Equal ratios go to the name that sorts last, so the choice does not depend on the order of
    // the list.
    if (!mejor || r > mejor_ratio || (r == mejor_ratio && nombre > *mejor)) {
      mejor = nombre;
      mejor_ratio = r;
    }
  }
  if (!mejor) return std::nullopt;
  // Copied into a string of its own, so the result does not depend on the texts behind the views.
  return std::string(*mejor);
}

std::optional<Cancion> buscar_cancion_por_texto(const std::vector<Cancion>& canciones,
                                                std::string_view peticion_usuario) {
  return buscar_por_nombre(canciones, peticion_usuario, FRASES_QUITAR_CANCION);
}

std::optional<CarpetaMusica> buscar_carpeta_por_texto(const std::vector<CarpetaMusica>& carpetas,
                                                      std::string_view peticion_usuario) {
  return buscar_por_nombre(carpetas, peticion_usuario, FRASES_QUITAR_CARPETA);
}

namespace {
bool contiene_alguna(const std::string& t, const std::vector<std::string>& frases) {
  return std::any_of(frases.begin(), frases.end(), [&t](const std::string& f) { return util::contiene(t, f); });
}
}  // namespace

namespace {

// Words that name the music; a request that holds one is about it.
const std::vector<std::string> kNombresMusica = {"musica", "musicas", "cancion", "canciones", "tema",
                                                 "temas",  "pista",   "pistas",  "disco",     "discos",
                                                 "lista",  "listas",  "radio",   "vlc"};
// First words of a question, or of a request to explain or sum something up.
const std::vector<std::string> kPreguntas = {
    "qué",     "cómo",  "cuál",    "cuáles", "cuándo", "dónde",     "adónde",    "cuánto",   "cuánta",  "cuántos",
    "cuántas", "quién", "quiénes", "cual",   "cuales", "explícame", "explicame", "resúmeme", "resumeme"};
// Words that say nothing about what is asked.
const std::vector<std::string> kCortesia = {"kelo", "hola", "oye", "hey", "buenas"};

// Compares whole words exactly, accents included, which is why kPreguntas lists both "cuál" and
// "cual".
bool esta(const std::vector<std::string>& v, const std::string& w) {
  return std::find(v.begin(), v.end(), w) != v.end();
}

// The lower-cased request's words, without their punctuation, without "Kelo", "por
// favor" and greetings.
std::vector<std::string> palabras_del_pedido(const std::string& t) {
  // Punctuation goes first so that "kelo," is recognized in the second pass: "oye kelo, por favor
  // pausa" ends up as just "pausa".
  std::vector<std::string> w;
  for (const auto& crudo : util::dividir_espacios(t)) {
    std::string p = util::strip_chars(crudo, ",.;:!¡¿?\"'()");
    if (!p.empty()) w.push_back(std::move(p));
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string siguiente = i + 1 < w.size() ? w[i + 1] : "";
    if ((w[i] == "por" && siguiente == "favor") ||
        ((w[i] == "buenos" || w[i] == "buenas") && esta({"días", "dias", "tardes", "noches"}, siguiente))) {
      // Steps over the second word of the pair as well; the loop's own increment passes the first.
      ++i;
      continue;
    }
    if (!esta(kCortesia, w[i])) out.push_back(w[i]);
  }
  return out;
}

// A question ("¿...?", or one that starts with a question word), a request to explain
// something, or one to sum something up "en" so many words.
bool es_pregunta(const std::string& t, const std::vector<std::string>& w) {
  // Looks at the raw text, because the question marks have already been stripped from the words.
  if (util::contiene(t, "¿") || util::termina_con(t, "?")) return true;
  if (w.empty()) return false;
  if (esta(kPreguntas, w[0])) return true;
  if (w[0] == "por" && w.size() > 1 && (w[1] == "qué" || w[1] == "que")) return true;
  // "resume" is also a trigger for continuing the music: "resume esto en dos frases" counts as a
  // question, "resume la musica" does not.
  return w[0] == "resume" && std::find(w.begin() + 1, w.end(), "en") != w.end();
}

// A music word counts only in a music command: one that starts with it, names the
// music, or says little else (at most 4 words); never in a question.
bool es_orden_de_musica(const std::string& t) {
  auto w = palabras_del_pedido(t);
  // Comes before the length test, so a short question such as "qué tema suena" is not taken as a
  // command.
  if (es_pregunta(t, w)) return false;
  if (w.size() <= 4) return true;
  const std::string limpio = util::unir(w, " ") + " ";
  if (std::any_of(DISPARADORES_MUSICA.begin(), DISPARADORES_MUSICA.end(),
                  [&limpio](const std::string& d) { return util::empieza_con(limpio, d); }))
    return true;
  // Last chance for a long text that does not start with a trigger. "creo que el autobús para en
  // la siguiente parada" holds "siguiente" but no music noun, so it is turned down.
  return std::any_of(w.begin(), w.end(),
                     [](const std::string& p) { return esta(kNombresMusica, normalizar_texto(p)); });
}

}  // namespace

// A trigger anywhere in the text is required first, then the stricter test decides. After the trim
// a lone "pon" no longer matches "pon " and is not a command.
bool es_comando_musica(std::string_view texto) {
  std::string t = util::minusculas(util::trim(texto));
  return contiene_alguna(t, DISPARADORES_MUSICA) && es_orden_de_musica(t);
}

std::optional<PedidoMusica> pedido_musica(std::string_view texto) {
  if (!es_comando_musica(texto)) return std::nullopt;
  std::string t = util::minusculas(util::trim(texto));
  // The specific actions are tried before playing, because a text may hold words of both: "pon la
  // siguiente" contains "pon " and "siguiente", and must skip to the next song.
  for (auto pedido : {PedidoMusica::pausa, PedidoMusica::continuar, PedidoMusica::siguiente})
    for (const auto& p : PALABRAS_MUSICA)
      if (p.pedido == pedido && util::contiene(t, p.palabra)) return pedido;
  // es_comando_musica() has already found a trigger and it belongs to none of the three actions
  // above, so it is a play word.
  return PedidoMusica::reproducir;
}

// The caller's pointer keeps this list alive and unchanged even if fijar_biblioteca() replaces it
// meanwhile.
std::shared_ptr<const std::vector<Cancion>> biblioteca_canciones() {
  std::lock_guard<std::mutex> lk(biblioteca_m);
  return g_canciones;
}

// Takes the lock separately from biblioteca_canciones(), so a replacement between the two calls
// can pair old songs with new folders.
std::shared_ptr<const std::vector<CarpetaMusica>> carpetas_musica() {
  std::lock_guard<std::mutex> lk(biblioteca_m);
  return g_carpetas;
}

void fijar_biblioteca(std::vector<Cancion> canciones, std::vector<CarpetaMusica> carpetas) {
  // The new vectors are built before taking the lock, which then covers only the two pointer
  // assignments; both change under the same lock.
  auto c = std::make_shared<const std::vector<Cancion>>(std::move(canciones));
  auto f = std::make_shared<const std::vector<CarpetaMusica>>(std::move(carpetas));
  std::lock_guard<std::mutex> lk(biblioteca_m);
  g_canciones = std::move(c);
  g_carpetas = std::move(f);
}

void cargar_musica() {
  std::error_code ec;
  // An existing folder is not an error here. If creation fails the load goes on, and a missing
  // folder then yields empty lists.
  fs::create_directories(CARPETA_MUSICA(), ec);
  if (ec) util::log("[MUSICA] No se pudo crear la carpeta de musica: " + ec.message());
  auto canciones = cargar_biblioteca_mp3(CARPETA_MUSICA());
  auto carpetas = cargar_carpetas_musica(CARPETA_MUSICA());
  // Published only after both walks have finished, so readers keep the previous library while the
  // disk is being read.
  fijar_biblioteca(std::move(canciones), std::move(carpetas));
}

}  // namespace kelo::musica_kelo
