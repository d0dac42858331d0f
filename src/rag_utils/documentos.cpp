/*
 * Turns the files lying directly in the documents folder into text records for the index, and
 * keeps the registry of modification times that tells which of them changed. cargar drives the
 * work: it lists the folder, compares each file's time with the registry, and has
 * construir_documento_desde_archivo choose an extractor by extension and, on request, fill the
 * entry for the text cache. The fresh registry is returned, not written; saving it takes a
 * separate call to guardar_registro. Progress leaves by separate ways, timed console lines and a
 * callback text, and the state shared between threads is atomic, per thread or behind its own
 * mutex.
 */
#include "rag_utils/documentos.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "rag_utils/cache_textos.h"
#include "rag_utils/libro.h"
#include "rag_utils/progreso.h"
#include "rag_utils/zip_xml.h"
#include "util/log.h"
#include "util/rutas.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::rag_utils {

namespace fs = std::filesystem;

fs::path RUTA_DOCS() { return util::BASE_DIR() / "documentos"; }
fs::path RUTA_INDEX() { return util::BASE_DIR() / "faiss_index"; }
fs::path RUTA_REGISTRO() { return util::BASE_DIR() / "registro_docs.json"; }

// ---------------------------------------------------------------------------------
// Progress

namespace {
// Least number of seconds between two console progress lines; atomic, so it can be changed while
// another thread is loading.
std::atomic<double> g_intervalo{2.0};
}

void fijar_intervalo_progreso(double segundos) { g_intervalo = segundos; }
double intervalo_progreso() { return g_intervalo; }

// The clock starts at construction, not at a first line, so a load shorter than the interval
// prints nothing.
Progreso::Progreso(std::function<std::string(size_t, size_t)> linea, size_t total)
    : linea_(std::move(linea)), total_(total), ultimo_(std::chrono::steady_clock::now()) {}

// With an interval of 2.0 and files that take 0.5 s each, about every fourth call prints. The call
// that reaches the total never prints here: the closing line belongs to terminar().
void Progreso::avanzar(size_t hechos) {
  hechos_ = hechos;
  auto ahora = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(ahora - ultimo_).count() >= g_intervalo.load() && hechos < total_) {
    util::log(linea_(hechos, total_));
    impreso_ = true;
    ultimo_ = ahora;
  }
}

// Closes the count only when an earlier line was printed, so a quick load stays silent.
void Progreso::terminar() {
  if (impreso_) util::log(linea_(total_, total_));
}

namespace {
// Whether this thread has sent a detail text that still has to be erased. Being per thread, a
// preparation on one thread neither erases nor forgets the text shown by another.
thread_local bool t_detalle_mostrado = false;

std::mutex g_aviso_m;
std::function<void(const std::string&)> g_aviso;

// The callback is copied under the lock and run after releasing it, so it may itself call
// fijar_aviso_detalle() without a deadlock. In return, a callback that was just replaced can still
// run once more.
void avisar(const std::string& detalle) {
  std::function<void(const std::string&)> aviso;
  {
    std::lock_guard<std::mutex> lk(g_aviso_m);
    aviso = g_aviso;
  }
  if (aviso) aviso(detalle);
}

void mostrar_detalle(size_t hechos, size_t total, const std::string& sufijo) {
  // Set before the call, so that a callback that throws midway still leaves its text marked for
  // erasing.
  t_detalle_mostrado = true;
  avisar("Indexando documentos: " + std::to_string(hechos) + "/" + std::to_string(total) + sufijo);
}

std::mutex g_avance_m;
// Empty while no background run is being reported; a value of 0/total means one has begun.
std::optional<AvanceIndexado> g_avance;
}  // namespace

void fijar_aviso_detalle(std::function<void(const std::string&)> aviso) {
  std::lock_guard<std::mutex> lk(g_aviso_m);
  g_aviso = std::move(aviso);
}

std::optional<AvanceIndexado> avance_de_fondo() {
  std::lock_guard<std::mutex> lk(g_avance_m);
  return g_avance;
}

void fijar_avance_de_fondo(size_t hechos, size_t total) {
  std::lock_guard<std::mutex> lk(g_avance_m);
  // Only updates a run already begun: a late report arriving after terminar_avance_de_fondo() does
  // not bring the progress back.
  if (g_avance) *g_avance = AvanceIndexado{hechos, total};
}

void empezar_avance_de_fondo(size_t total) {
  std::lock_guard<std::mutex> lk(g_avance_m);
  g_avance = AvanceIndexado{0, total};
}
void terminar_avance_de_fondo() {
  std::lock_guard<std::mutex> lk(g_avance_m);
  g_avance.reset();
}

// Shows 0/total at once, before the first file is done; with nothing to index no text is sent.
DetalleIndexado::DetalleIndexado(size_t total, std::string sufijo) : total_(total), sufijo_(std::move(sufijo)) {
  if (total_ > 0) mostrar_detalle(0, total_, sufijo_);
}

void DetalleIndexado::avanzar(size_t hechos) {
  // Also keeps the division below from dividing by zero.
  if (total_ == 0) return;
  // Whole percentages limit how often the callback runs. With 250 files, 3 done gives 1 and 4 done
  // gives 1 again, which is skipped; 5 done gives 2 and is sent. Reaching the total is always
  // sent.
  const size_t centesimas = hechos * 100 / total_;
  if (centesimas <= ultimo_ && hechos < total_) return;
  ultimo_ = centesimas;
  mostrar_detalle(hechos, total_, sufijo_);
}

// Clears the mark without notifying, so that the destructor erases only what was shown during this
// preparation.
PreparacionIndice::PreparacionIndice() { t_detalle_mostrado = false; }

// An empty text tells the callback to take the detail away. Exceptions are swallowed because the
// destructor of PreparacionIndice calls this, and one escaping from there would end the process.
void borrar_detalle_indexado() {
  if (!t_detalle_mostrado) return;
  t_detalle_mostrado = false;
  try {
    avisar("");
  } catch (...) {
  }
}

// Runs on every way out of the scope, also when the preparation ends in an exception.
PreparacionIndice::~PreparacionIndice() { borrar_detalle_indexado(); }

// ---------------------------------------------------------------------------------
// Listing and registry

namespace {

// Lowercase, because es_nombre_valido compares them with the lowercased name.
// construir_documento_desde_archivo sends whatever it has no branch for to the .docx extractor, so
// a new extension here needs a branch there.
const char* const EXTENSIONES[] = {".txt", ".pdf", ".docx", ".xlsx", ".xls"};

bool es_nombre_valido(const std::string& nombre) {
  // Office leaves small lock files with this prefix beside a document while it is open; they carry
  // its extension but are no documents.
  if (util::empieza_con(nombre, "~$")) return false;
  std::string bajo = util::minusculas(nombre);
  for (const char* e : EXTENSIONES)
    if (util::termina_con(bajo, e)) return true;
  return false;
}

// Creates the folder when missing; true when it had to be created.
bool crear_carpeta_docs_si_falta() {
  fs::path docs = RUTA_DOCS();
  // False tells the callers that there may be files to list; after true the folder is new and
  // empty, and they return at once.
  if (fs::exists(docs)) return false;
  std::error_code ec;
  if (!util::crear_carpeta_privada(docs, ec)) throw fs::filesystem_error("no se pudo crear la carpeta", docs, ec);
  util::log("📁 Carpeta '" + docs.string() + "' creada (vacía por ahora).");
  return true;
}

}  // namespace

namespace {
std::atomic<bool> g_subcarpetas_avisadas{false};

// The documents inside a folder and its subfolders.
size_t contar_documentos_en(const fs::path& carpeta) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(carpeta, fs::directory_options::skip_permission_denied, ec), fin;
       !ec && it != fin; it.increment(ec)) {
    std::error_code ec2;
    // A separate error code, so that one file that cannot be examined is just not counted instead
    // of ending the walk, which stops on ec.
    if (es_nombre_valido(it->path().filename().string()) && fs::is_regular_file(it->path(), ec2)) ++n;
  }
  return n;
}
}  // namespace

// Returns bare names, not paths, in whatever order the file system lists them. A folder that
// cannot be listed throws.
std::vector<std::string> obtener_archivos_validos() {
  if (crear_carpeta_docs_si_falta()) return {};
  std::vector<std::string> out;
  size_t omitidos = 0;
  for (const auto& entrada : fs::directory_iterator(RUTA_DOCS())) {
    std::string nombre = entrada.path().filename().string();
    std::error_code ec;
    if (fs::is_directory(entrada.path(), ec)) {
      omitidos += contar_documentos_en(entrada.path());
      continue;
    }
    if (!es_nombre_valido(nombre)) continue;
    if (!fs::is_regular_file(entrada.path(), ec)) continue;  // follows links, as a user expects
    out.push_back(nombre);
  }
  // Only the files directly in the folder are documents; the owner hears once per start
  // how many were left out.
  if (omitidos > 0 && !g_subcarpetas_avisadas.exchange(true))
    util::log("ℹ️ Se omitieron " + std::to_string(omitidos) +
              " documentos dentro de subcarpetas de 'documentos': solo se leen los archivos que están directamente "
              "en la carpeta.");
  return out;
}

// A registry that is missing, cannot be loaded or is not an object comes back as an empty object,
// which makes every document count as new.
RegistroDocs leer_registro() {
  auto r = util::cargar_json(RUTA_REGISTRO());
  RegistroDocs reg = RegistroDocs::object();
  if (!r || !r.valor->is_object()) return reg;
  for (auto it = r.valor->begin(); it != r.valor->end(); ++it)
    // A value that is not a time text never equals a fresh one: the file counts as changed.
    reg[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
  return reg;
}

// Throws on failure instead of logging, so the caller learns that the times were not stored.
void guardar_registro(const RegistroDocs& registro) {
  // A registry that cannot be read, or is not an object, is kept aside first.
  util::proteger_si_danado(RUTA_REGISTRO(), util::FormaJson::objeto);
  std::string err = util::guardar_json(RUTA_REGISTRO(), registro, 4, util::MODO_PRIVADO);
  if (!err.empty()) throw std::runtime_error("no se pudo guardar " + RUTA_REGISTRO().string() + ": " + err);
}

// The text is compared for exact equality with the registry, so its format must stay stable
// between runs. For example, 1700000000 s and 500000000 ns give the double 1700000000.5. Throws
// when the file cannot be examined, which cargar takes as the file being gone.
std::string _formatear_mtime(const fs::path& ruta) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0)
    throw fs::filesystem_error("stat", ruta, std::error_code(errno, std::generic_category()));
  // The same double a Python stat gives: seconds plus nanoseconds times 1e-9.
  double t = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
  return util::repr_float(t);
}

// ---------------------------------------------------------------------------------
// Extractors

namespace {

std::string leer_bytes(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error(std::string("no se pudo abrir el archivo: ") + util::texto_de_error(errno));
  std::ostringstream ss;
  // For an empty file this insertion sets the fail bit of ss, not of f, so the result is an empty
  // string and not an error.
  ss << f.rdbuf();
  if (f.bad()) throw std::runtime_error(std::string("error de lectura: ") + util::texto_de_error(errno));
  return ss.str();
}

// The error function is global to the process, so it is set once, whichever thread reads a PDF
// first.
void silenciar_poppler() {
  static std::once_flag una;
  std::call_once(una, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

std::string extraer_texto_txt(const fs::path& ruta) {
  std::string t = util::utf8_valido(leer_bytes(ruta));
  // The byte order mark would otherwise stick to the first word of the text.
  if (util::empieza_con(t, "\xEF\xBB\xBF")) t.erase(0, 3);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      out += '\n';
      // Skips the second half of a pair: "a\r\nb" gives one line break, while "a\r\rb" gives two.
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

std::string extraer_texto_pdf(const fs::path& ruta) {
  silenciar_poppler();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(ruta.string()));
  if (!doc) throw std::runtime_error("no se pudo abrir el PDF (dañado o no es un PDF)");
  if (doc->is_locked()) throw std::runtime_error("el PDF está protegido con contraseña");
  std::string out;
  int n = doc->pages();
  for (int i = 0; i < n; ++i) {
    // Added before the page is fetched, so a page that cannot be created still keeps its place:
    // "A", a missing page and "C" give "A\n\nC".
    if (i > 0) out += '\n';
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    if (!p) continue;
    auto bytes = p->text().to_utf8();
    // The bytes carry no closing zero, so their length has to be passed along.
    std::string pagina = util::utf8_valido(std::string_view(bytes.data(), bytes.size()));
    // The extractor closes every page with a form feed and line breaks around it; they
    // are page furniture, not text (an empty page gives nothing at all).
    while (!pagina.empty() && (pagina.back() == '\f' || pagina.back() == '\n' || pagina.back() == '\r'))
      pagina.pop_back();
    out += pagina;
  }
  return out;
}

namespace {

// The sheets of a workbook, or absent (with its console line) when it cannot be opened.
std::optional<std::vector<HojaLibro>> abrir_libro(const fs::path& ruta) {
  try {
    return leer_libro(ruta);
  } catch (const std::exception& e) {
    util::log("⚠️ Error al abrir Excel " + ruta.string() + ": " + e.what());
    return std::nullopt;
  }
}

// A sheet "Ventas" with the rows {a, b} and {c} gives "\n[Hoja: Ventas]\na | b\nc\n". Blank rows
// stay as lines here, unlike in contenido_de_libro, and the heading alone makes the text of a
// workbook with blank sheets count as not empty.
std::string texto_de_hojas(const std::vector<HojaLibro>& hojas) {
  std::string out;
  for (const auto& h : hojas) {
    out += "\n[Hoja: " + h.nombre + "]\n";
    for (const auto& fila : h.filas) {
      for (size_t i = 0; i < fila.size(); ++i) {
        if (i > 0) out += " | ";
        out += texto_plano_celda(fila[i]);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace

// A workbook that cannot be opened gives an empty text and a console line, where the other
// extractors throw.
std::string extraer_texto_excel(const fs::path& ruta) {
  auto hojas = abrir_libro(ruta);
  return hojas ? texto_de_hojas(*hojas) : std::string();
}

namespace {

// Text of a run: its text, tabs and line breaks.
void texto_run(const pugi::xml_node& r, std::string& out) {
  for (auto c : r.children()) {
    auto n = ooxml::local(c);
    if (n == "t") {
      out += c.text().get();
    } else if (n == "tab" || n == "ptab") {
      out += '\t';
    } else if (n == "br") {
      // Only line breaks count; page and column breaks name another type and add nothing.
      std::string tipo = ooxml::atributo(c, "type");
      if (tipo.empty() || tipo == "textWrapping") out += '\n';
    } else if (n == "cr") {
      out += '\n';
    } else if (n == "noBreakHyphen") {
      out += '-';
    }
  }
}

// Deepest nesting of hyperlinks, insertions, content controls ... that is read. Real
// documents nest a few levels; a crafted one nested a hundred thousand times would
// otherwise exhaust the stack.
constexpr int PROFUNDIDAD_MAXIMA_DOCX = 100;

void comprobar_profundidad(int nivel) {
  // Levels start at 0, so level 100 is still read and 101 throws. The whole document is then given
  // up, not just the part nested too deep.
  if (nivel > PROFUNDIDAD_MAXIMA_DOCX)
    throw std::runtime_error("el documento anida su contenido en más de " + std::to_string(PROFUNDIDAD_MAXIMA_DOCX) +
                             " niveles");
}

// Runs of a paragraph, including those inside hyperlinks, insertions, smart tags,
// simple fields and inline content controls (deleted text is left out).
void texto_contenido(const pugi::xml_node& nodo, std::string& out, int nivel = 0) {
  comprobar_profundidad(nivel);
  for (auto c : nodo.children()) {
    auto n = ooxml::local(c);
    // An element not named here is skipped with everything inside it, which is how deleted text
    // stays out.
    if (n == "r")
      texto_run(c, out);
    else if (n == "hyperlink" || n == "ins" || n == "smartTag" || n == "fldSimple" || n == "sdtContent")
      texto_contenido(c, out, nivel + 1);
    else if (n == "sdt")
      texto_contenido(ooxml::hijo(c, "sdtContent"), out, nivel + 1);
  }
}

std::string texto_parrafo(const pugi::xml_node& p) {
  std::string out;
  texto_contenido(p, out);
  return out;
}

// Body-level blocks in order; block content controls are looked into.
void bloques_cuerpo(const pugi::xml_node& cuerpo, std::vector<pugi::xml_node>& parrafos,
                    std::vector<pugi::xml_node>& tablas, int nivel = 0) {
  comprobar_profundidad(nivel);
  for (auto c : cuerpo.children()) {
    auto n = ooxml::local(c);
    if (n == "p")
      parrafos.push_back(c);
    else if (n == "tbl")
      tablas.push_back(c);
    else if (n == "sdt")
      bloques_cuerpo(ooxml::hijo(c, "sdtContent"), parrafos, tablas, nivel + 1);
  }
}

// Takes only the paragraphs directly in the cell, one per line, so a single table row can spread
// over several lines of text.
std::string texto_celda(const pugi::xml_node& tc) {
  std::vector<std::string> partes;
  for (auto c : tc.children())
    if (ooxml::local(c) == "p") partes.push_back(texto_parrafo(c));
  return util::unir(partes, "\n");
}

}  // namespace

std::string extraer_texto_docx(const fs::path& ruta) {
  try {
    ooxml::Paquete pq(ruta);
    std::string principal = pq.documento_principal("word/document.xml");
    pugi::xml_document doc;
    pq.leer_xml(principal, doc);
    auto cuerpo = ooxml::hijo(ooxml::hijo(doc, "document"), "body");
    if (!cuerpo) throw std::runtime_error("el documento no tiene cuerpo");
    // Two separate lists, so the order between paragraphs and tables is not kept: the text has all
    // the paragraphs first and then the tables, numbered from 1.
    std::vector<pugi::xml_node> parrafos, tablas;
    bloques_cuerpo(cuerpo, parrafos, tablas);
    std::vector<std::string> lineas;
    for (const auto& p : parrafos) {
      std::string t = util::trim(texto_parrafo(p));
      if (!t.empty()) lineas.push_back(std::move(t));
    }
    for (size_t i = 0; i < tablas.size(); ++i) {
      lineas.push_back("[Tabla " + std::to_string(i + 1) + "]");
      for (auto tr : tablas[i].children()) {
        if (ooxml::local(tr) != "tr") continue;
        std::vector<std::string> celdas;
        for (auto tc : tr.children()) {
          auto n = ooxml::local(tc);
          // A cell may come wrapped in a content control, in which case the cell inside it is
          // read.
          pugi::xml_node celda = tc;
          if (n == "sdt")
            celda = ooxml::hijo(ooxml::hijo(tc, "sdtContent"), "tc");
          else if (n != "tc")
            continue;
          std::string t = util::trim(texto_celda(celda));
          // Blank cells are dropped, not kept as gaps: "A", "" and "C" give "A | C", so positions
          // in the line do not tell the column.
          if (!t.empty()) celdas.push_back(std::move(t));
        }
        std::string linea = util::unir(celdas, " | ");
        if (!linea.empty()) lineas.push_back(std::move(linea));
      }
    }
    return util::unir(lineas, "\n");
  } catch (const ooxml::ErrorPaquete& e) {
    throw std::runtime_error(e.what());
  }
}

// ---------------------------------------------------------------------------------
// Records and loading

std::optional<Documento> construir_documento_desde_archivo(const std::string& archivo, EntradaCache* leido) {
  fs::path ruta = RUTA_DOCS() / archivo;
  std::string bajo = util::minusculas(archivo);
  std::string texto;
  // The fingerprint is taken before and after reading, and the cache entry is filled in only when
  // both agree; otherwise a file saved in the middle of the reading could have its old content
  // kept under its new identity. With a null leido none of this is done.
  std::optional<Huella> antes;
  if (leido) antes = huella_archivo(ruta);
  std::shared_ptr<const ContenidoBuscable> contenido;
  try {
    if (util::termina_con(bajo, ".txt")) {
      texto = extraer_texto_txt(ruta);
    } else if (util::termina_con(bajo, ".pdf")) {
      texto = extraer_texto_pdf(ruta);
    } else if (util::termina_con(bajo, ".xlsx") || util::termina_con(bajo, ".xls")) {
      util::log("📊 Leyendo Excel: " + archivo);
      // One reading gives both the text to index and the rows the exact search looks through.
      if (auto hojas = abrir_libro(ruta)) {
        texto = texto_de_hojas(*hojas);
        if (leido) contenido = contenido_de_libro(archivo, *hojas);
      }
    } else {
      texto = extraer_texto_docx(ruta);
    }
  } catch (const std::exception& e) {
    util::log("⚠️ Error leyendo '" + archivo + "': " + e.what());
    return std::nullopt;
  }
  // Comes before the blank test below, so a file without text still gets a cache entry and need
  // not be parsed again. A workbook that could not be opened has no content and leaves *leido
  // untouched, as does an extractor that threw.
  if (leido) {
    bool libro = util::termina_con(bajo, ".xlsx") || util::termina_con(bajo, ".xls");
    // Hands over a copy, since the record returned below still needs the text.
    if (!libro) contenido = contenido_de_texto(texto);
    auto despues = huella_archivo(ruta);
    if (contenido && antes && despues && *antes == *despues) *leido = EntradaCache{ruta.string(), *antes, contenido};
  }
  if (util::trim(texto).empty()) return std::nullopt;
  return Documento{std::move(texto), Metadatos{archivo, ruta.string()}};
}

namespace {

// The returned registry covers the files listed now, read or not, while the records cover only
// those read that gave text. A deleted file is therefore noticed by its absence from the new
// registry.
std::pair<std::vector<Documento>, RegistroDocs> cargar(bool solo_cambios, std::vector<EntradaCache>* leidos) {
  std::vector<Documento> docs;
  RegistroDocs nuevo = RegistroDocs::object();
  if (crear_carpeta_docs_si_falta()) return {std::move(docs), std::move(nuevo)};
  RegistroDocs viejo = solo_cambios ? leer_registro() : RegistroDocs::object();
  auto archivos = obtener_archivos_validos();
  Progreso progreso(
      [](size_t h, size_t t) { return "⏳ Leyendo documentos: " + std::to_string(h) + "/" + std::to_string(t); },
      archivos.size());
  DetalleIndexado detalle(archivos.size());
  size_t hechos = 0;
  for (const auto& archivo : archivos) {
    std::string mtime;
    try {
      mtime = _formatear_mtime(RUTA_DOCS() / archivo);
    } catch (const std::exception&) {
      // Gone between the listing and now: keep what the registry knew, so that the next
      // preparation sees it as deleted and rebuilds.
      if (viejo.contains(archivo)) nuevo[archivo] = viejo[archivo];
      progreso.avanzar(++hechos);
      detalle.avanzar(hechos);
      continue;
    }
    // Noted before reading, so a file changed during the reading differs from this time at the
    // next comparison. It is also noted when the reading fails or gives no text: once this
    // registry is saved, such a file is not tried again by a load of changes until its time
    // changes.
    nuevo[archivo] = mtime;
    bool leer = true;
    if (solo_cambios) {
      // Tests for a different time, not a later one, so putting back an older copy of a file also
      // counts as a change.
      leer = !viejo.contains(archivo) || viejo[archivo] != mtime;
      if (leer) util::log("🔄 Documento nuevo o modificado: " + archivo);
    }
    if (leer) {
      EntradaCache leido;
      auto doc = construir_documento_desde_archivo(archivo, leidos ? &leido : nullptr);
      if (doc) docs.push_back(std::move(*doc));
      // The content can only be set when leidos was given, so the pointer is not null here.
      if (leido.contenido) leidos->push_back(std::move(leido));
    }
    progreso.avanzar(++hechos);
    detalle.avanzar(hechos);
  }
  progreso.terminar();
  return {std::move(docs), std::move(nuevo)};
}

}  // namespace

std::pair<std::vector<Documento>, RegistroDocs> cargar_documentos_modificados(std::vector<EntradaCache>* leidos) {
  return cargar(true, leidos);
}

// Does not look at the stored registry: each listed file is read, and one that vanishes after the
// listing is simply missing from the new registry.
std::pair<std::vector<Documento>, RegistroDocs> cargar_todos_los_documentos_existentes(
    std::vector<EntradaCache>* leidos) {
  return cargar(false, leidos);
}

}  // namespace kelo::rag_utils
