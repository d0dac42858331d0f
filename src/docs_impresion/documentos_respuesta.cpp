/*
 * Takes spoken document commands out of a text, saves answers as text files in the download folder
 * and hands files to lp. The command parser only reports which actions were asked for; saving and
 * printing are separate calls, linked by the path that saving returns. Failures while saving or
 * printing are logged and turned into an empty path or false, so an empty path passed on to
 * printing is simply refused. The functions share no state.
 */
#include "docs_impresion/documentos_respuesta.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "util/json_archivo.h"
#include "util/log.h"
#include "util/proceso.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::docs_impresion {

namespace fs = std::filesystem;

namespace {

const char* const FRASES_IMPRIMIR[] = {"imprime el documento", "imprime la información"};
const char* const FRASES_DOCUMENTO[] = {"crea un documento", "créame un documento", "creame un documento",
                                        "crea un archivo",   "créame un archivo",   "creame un archivo"};

// Removes the first occurrence of the first phrase found in the lower-case copy, at
// the same position of the original (lower-casing keeps one code point per code point).
template <size_t N>
bool quitar_primera(std::u32string& texto, std::u32string& bajo, const char* const (&frases)[N], std::string& hallada) {
  for (const char* f : frases) {
    // The order of the list decides which phrase wins, not its position in the text. Offsets count
    // code points, so accented letters do not shift them.
    std::u32string uf = util::a_u32(f);
    size_t p = bajo.find(uf);
    if (p == std::u32string::npos) continue;
    texto.erase(p, uf.size());
    // The lower-case copy is rebuilt after the cut, because the next search takes its offsets from
    // it and applies them to the shortened text.
    bajo = util::a_u32(util::minusculas(util::a_utf8(texto)));
    hallada = f;
    return true;
  }
  return false;
}

}  // namespace

std::tuple<std::string, bool, bool> procesar_comandos_documento(const std::string& texto) {
  std::u32string t = util::a_u32(texto);
  std::u32string bajo = util::a_u32(util::minusculas(util::a_utf8(t)));
  bool crear = false, imprimir = false;
  std::string frase;
  // Offsets found in one string are used to erase from the other. If lower-casing changed the
  // length they would not line up, so no command is looked for.
  if (bajo.size() == t.size()) {
    if (quitar_primera(t, bajo, FRASES_IMPRIMIR, frase)) {
      crear = imprimir = true;
      util::log("🖨 Detectado comando para imprimir documento actual: '" + frase + "'");
    }
    // Not an else: one sentence can hold both kinds of command, and both phrases then leave the
    // text.
    if (quitar_primera(t, bajo, FRASES_DOCUMENTO, frase)) {
      crear = true;
      util::log("📝 Detectado comando para crear documento: '" + frase + "'");
    }
  }
  std::string resto = util::a_utf8(t);
  std::string limpio = util::strip_chars(resto, " ,.;");
  // When stripping leaves nothing, the unstripped rest is returned: "Imprime el documento." leaves
  // ".", and "." is what the caller gets.
  return {limpio.empty() ? resto : limpio, crear, imprimir};
}

fs::path _elegir_carpeta_descargas(const std::string& xdg_user_dir, const fs::path& home) {
  // xdg-user-dir prints the home folder itself for a folder the desktop does not set.
  auto sin_barra = [](fs::path p) {
    // A trailing slash leaves a path without a file name, so "/home/ana/" becomes "/home/ana" and
    // compares equal to the same folder written without it.
    p = p.lexically_normal();
    return p.has_filename() || !p.has_parent_path() ? p : p.parent_path();
  };
  const fs::path xdg = sin_barra(util::trim(xdg_user_dir));
  std::error_code ec;
  // An empty or relative answer fails the first test; the root and the home folder are refused
  // too. All of these fall through to the folder names below.
  if (xdg.is_absolute() && xdg != xdg.root_path() && xdg != sin_barra(home)) return xdg;
  for (const char* nombre : {"Descargas", "Downloads"})
    if (fs::is_directory(home / nombre, ec)) return home / nombre;
  return home / "Downloads";
}

fs::path carpeta_descargas() {
  std::string xdg;
  util::OpcionesProceso op;
  op.timeout_s = 5;
  auto r = util::ejecutar_proceso({"xdg-user-dir", "DOWNLOAD"}, op);
  // A start failure, a time-out or a non-zero exit leaves the string empty, which selects the
  // fallback folders.
  if (r.inicio && !r.agotado && r.codigo == 0) xdg = r.salida;
  return _elegir_carpeta_descargas(xdg, util::carpeta_personal());
}

std::string guardar_respuesta_en_documento(const std::string& texto_respuesta, const std::string& prefijo) {
  try {
    fs::path carpeta = carpeta_descargas();
    fs::create_directories(carpeta);
    std::time_t ahora = std::time(nullptr);
    std::tm local{};
    localtime_r(&ahora, &local);
    char fecha[32];
    // Local time to the second, for example KELO_20250131_094500.txt; the stamp takes 15
    // characters of the buffer.
    std::strftime(fecha, sizeof fecha, "%Y%m%d_%H%M%S", &local);
    // The prefix is a plain name part: no folder may sneak in through it.
    std::string nombre = prefijo + fecha + ".txt";
    if (nombre.find('/') != std::string::npos) throw std::runtime_error("nombre de archivo no válido: " + nombre);
    fs::path ruta = fs::absolute(carpeta / nombre);
    std::string err = util::escribir_atomico(ruta, texto_respuesta);
    // The writer reports failure as text; throwing it here joins the single error path below.
    if (!err.empty()) throw std::runtime_error(err);
    util::log("💾 Documento guardado en: " + ruta.string());
    return ruta.string();
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al guardar documento en Descargas: ") + e.what());
    return "";
  }
}

bool imprimir_archivo(const std::string& ruta_archivo) {
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing, which matters because this test
  // stands outside the try block.
  if (ruta_archivo.empty() || !fs::is_regular_file(ruta_archivo, ec)) {
    util::log("⚠️ No se puede imprimir: archivo no existe.");
    return false;
  }
  util::log("🖨 Enviando a imprimir: " + ruta_archivo);
  try {
    // An absolute path can never be taken for an option of lp.
    std::string ruta = fs::absolute(ruta_archivo).string();
    util::OpcionesProceso op;
    op.timeout_s = 60;
    auto r = util::ejecutar_proceso({"lp", ruta}, op);
    if (!r.inicio) throw std::runtime_error("no se pudo ejecutar lp: " + r.error);
    if (r.agotado) throw std::runtime_error("lp no respondió a tiempo");
    if (r.codigo != 0) {
      // The error output explains the failure best; standard output is used only when that is
      // empty.
      std::string detalle = util::trim(r.errores.empty() ? r.salida : r.errores);
      throw std::runtime_error("lp terminó con código " + std::to_string(r.codigo) +
                               (detalle.empty() ? "" : ": " + detalle));
    }
    return true;
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al enviar a imprimir: ") + e.what());
    return false;
  }
}

}  // namespace kelo::docs_impresion
