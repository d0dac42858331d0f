/*
 * Receives a Telegram photo, stores it with its caption and finds stored photos again by words of
 * that caption. guardar_imagen_telegram downloads the image into memory and offers it first to the
 * electricity bill reader; only when that yields no bill is it written to the image folder and
 * then appended to the JSON index. buscar_imagenes_relacionadas reads the same index and compares
 * descriptions, without looking at the image files.
 */
#include "kelo/telegram/imagenes.h"

#include <ctime>
#include <fstream>
#include <set>

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/mantenimiento_indice.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/telegram/envio.h"
#include "skills/recibos_luz.h"
#include "util/archivo_privado.h"
#include "util/http.h"
#include "util/log.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace kelo::telegram {

namespace {

void log_red(const std::string& linea) { util::log(util::redactar(linea)); }

// Built on first use and then shared. Accented and plain spellings are both listed because the
// search text is lower-cased but not passed through util::_normalizar_texto.
const std::set<std::string>& stopwords_imagenes() {
  static const std::set<std::string> s = {"de",         "del",        "el",        "enseñame", "enséñame", "foto",
                                          "fotografia", "fotografía", "imagen",    "imágen",   "la",       "las",
                                          "los",        "muestrame",  "muéstrame", "que",      "un",       "una"};
  return s;
}

// Makes the last six bytes of the id fit for a file name by replacing everything but ASCII
// letters, digits, '_' and '-'. "AbC/12+9" gives "C/12+9" and then "C_12_9"; a shorter id is used
// whole.
std::string id_seguro(const std::string& file_id) {
  std::string id6 = file_id.size() > 6 ? file_id.substr(file_id.size() - 6) : file_id;
  for (char& c : id6) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  return id6;
}

}  // namespace

// Creates the folder on each call, so callers can write to it straight away. A creation error is
// not reported here and shows when the image is written.
fs::path get_ruta_imagenes() {
  fs::path p = core::RUTA_IMAGENES();
  std::error_code ec;
  util::crear_carpeta_privada(p, ec);
  return p;
}

fs::path get_ruta_indice_imagenes() { return core::RUTA_INDICE_IMAGENES(); }

util::json _cargar_indice_imagenes() {
  fs::path ruta = get_ruta_indice_imagenes();
  std::error_code ec;
  // No index yet is the normal state before the first photo, so it is not logged, unlike a file
  // that fails to load.
  if (!fs::exists(ruta, ec)) return util::json::array();
  auto r = util::cargar_json(ruta);
  if (!r.valor) {
    util::log("⚠️ Error leyendo índice de imágenes: " + r.error);
    return util::json::array();
  }
  if (!r.valor->is_array()) return util::json::array();
  return *r.valor;
}

// Writes the list as the complete new index, so callers must pass the loaded entries together with
// their additions. A failed write is only logged.
void _guardar_indice_imagenes(const util::json& indice) {
  fs::path ruta = get_ruta_indice_imagenes();
  std::error_code ec;
  util::crear_carpeta_privada(ruta.parent_path(), ec);
  // A file that no longer parses, or is not a list, is kept aside before the new index
  // replaces it.
  util::proteger_si_danado(ruta, util::FormaJson::lista);
  std::string err = util::guardar_json(ruta, indice, 2, util::MODO_PRIVADO);
  if (!err.empty()) util::log("⚠️ Error guardando índice de imágenes: " + err);
}

// An absent result means that this was not a usable photo message; once a file id is found,
// success and failure alike return a text for the user.
std::optional<std::string> guardar_imagen_telegram(const util::json& msg, const conversation::ClienteOpenAI& client) {
  if (!core::ajustes_telegram().telegram_token) return std::nullopt;
  if (!msg.is_object() || !msg.contains("photo") || !msg["photo"].is_array() || msg["photo"].empty())
    return std::nullopt;
  // Telegram sends one photo as an array of sizes, and the last is taken as the largest.
  const auto& mayor = msg["photo"].back();
  if (!mayor.is_object() || !mayor.contains("file_id") || !mayor["file_id"].is_string()) return std::nullopt;
  std::string file_id = mayor["file_id"].get<std::string>();
  if (file_id.empty()) return std::nullopt;

  std::string caption;
  if (msg.contains("caption") && msg["caption"].is_string()) caption = util::trim(msg["caption"].get<std::string>());
  // A blank caption is treated like a missing one. This text is stored as the description, so
  // searches are matched against it too.
  if (caption.empty()) caption = "Sin descripción";

  FalloArchivo fallo;
  auto archivo = _obtener_archivo(file_id, fallo);
  // Size has its own branch in both steps, since the user can act on that answer. It is needed
  // again after the download because getFile may not state a size.
  if (!archivo && fallo.grande) {
    log_red("⚠️ Imagen de Telegram no descargada: " + fallo.error);
    return _msg_archivo_grande();
  }
  if (!archivo) {
    log_red("⚠️ Error en getFile de Telegram: " + fallo.error);
    return "Hubo un problema al descargar la imagen desde Telegram.";
  }
  auto contenido = _descargar_contenido(archivo->file_path, fallo);
  if (!contenido && fallo.grande) {
    log_red("⚠️ Imagen de Telegram no descargada: " + fallo.error);
    return _msg_archivo_grande();
  }
  if (!contenido) {
    log_red("⚠️ Error descargando el archivo de imagen: " + fallo.error);
    return "No pude descargar la imagen correctamente.";
  }

  // A recognised bill returns from inside this block, so it enters neither the image folder nor
  // the image index.
  try {
    auto recibo = skills::procesar_recibo_luz(*contenido, client);
    if (recibo) {
      std::string respuesta = skills::formatear_respuesta_recibo(*recibo);
      // Has its own try because the bill is already processed: a failed reload must not lose the
      // reply or let the bill go on to be saved as an ordinary photo.
      try {
        core::mantenimiento_indice()->recargar_rag_en_memoria();
        util::log("📚 RAG recargado tras guardar recibo de luz (Telegram).");
      } catch (const std::exception& e) {
        log_red(std::string("⚠️ No se pudo recargar el RAG tras recibo de luz: ") + e.what());
      }
      return respuesta;
    }
  } catch (const std::exception& e) {
    // An error in the bill reader does not lose the photo: control goes on to save it like any
    // other.
    log_red(std::string("⚠️ Error procesando recibo de luz desde Telegram: ") + e.what());
  }

  long long ts = static_cast<long long>(std::time(nullptr));
  // Two photos in one second with the same id ending must not overwrite each other.
  std::string base_nombre = "img_" + std::to_string(ts) + "_" + id_seguro(file_id);
  std::string nombre = base_nombre + ".jpg";
  fs::path carpeta = get_ruta_imagenes();
  std::error_code ec_existe;
  // The first clash gets "_2": after img_1700000000_C_12_9.jpg comes img_1700000000_C_12_9_2.jpg.
  // An error from exists counts as "not there" and ends the loop.
  for (int n = 2; fs::exists(carpeta / nombre, ec_existe); ++n) nombre = base_nombre + "_" + std::to_string(n) + ".jpg";
  fs::path ruta_local = carpeta / nombre;
  // The image is written before the index is touched, so a failure here adds no entry for a file
  // that was not saved.
  if (std::string e = util::escribir_archivo_privado(ruta_local, *contenido); !e.empty()) {
    util::log("⚠️ Error guardando archivo de imagen: " + e);
    return "No pude guardar la imagen en disco.";
  }
  util::json indice = _cargar_indice_imagenes();
  util::json entrada = util::json::object();
  // Only the bare name is stored, so a reader must join it to the image folder.
  entrada["archivo"] = nombre;
  entrada["descripcion"] = caption;
  entrada["timestamp"] = ts;
  indice.push_back(std::move(entrada));
  _guardar_indice_imagenes(indice);
  util::log("🖼️ Imagen guardada: " + ruta_local.string() + " (" + caption + ")");
  return "Listo, guardé la imagen con esa descripción en mis imágenes locales.";
}

// For example, "Muéstrame la foto del gato, por favor" leaves "gato", "por" and "favor".
std::vector<std::string> _palabras_busqueda_imagenes(const std::string& texto) {
  std::string t = util::minusculas(texto);
  for (char& c : t)
    if (c == ',' || c == '.') c = ' ';
  std::vector<std::string> out;
  for (auto& p : util::dividir_espacios(t)) {
    // Counts characters, not bytes: "té" takes three bytes in UTF-8 but is two characters long and
    // is dropped.
    if (util::longitud_u8(p) <= 2) continue;
    if (stopwords_imagenes().count(p)) continue;
    out.push_back(p);
  }
  return out;
}

std::vector<util::json> buscar_imagenes_relacionadas(const std::string& texto_busqueda) {
  auto palabras = _palabras_busqueda_imagenes(texto_busqueda);
  // Without this exit a request made only of stop words would still load the whole index, only to
  // match nothing.
  if (palabras.empty()) {
    util::log("🖼️ [DEBUG] No hay palabras clave útiles para buscar imágenes.");
    return {};
  }
  std::vector<util::json> resultados;
  for (const auto& entrada : _cargar_indice_imagenes()) {
    // Entries of another shape are skipped, so one bad element does not spoil the search.
    if (!entrada.is_object() || !entrada.contains("descripcion") || !entrada["descripcion"].is_string()) continue;
    std::string desc = util::minusculas(entrada["descripcion"].get<std::string>());
    for (const auto& p : palabras) {
      if (util::contiene(desc, p)) {
        resultados.push_back(entrada);
        // One matching word is enough, and stopping there keeps an entry that matches several
        // words from being listed twice. Matching is by substring, so "gato" also finds "gatos".
        break;
      }
    }
  }
  util::log("🖼️ [DEBUG] Buscar imágenes para '" + texto_busqueda + "' → " + std::to_string(resultados.size()) +
            " encontradas.");
  return resultados;
}

}  // namespace kelo::telegram
