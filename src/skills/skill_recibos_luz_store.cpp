/*
 * Saves a bill: first the image, under a name built from company, service number and local time,
 * then a text record in the notes file that points to it. guardar_recibo_luz drives both steps and
 * throws at the first failure, so an image can stand without its note, but a note is not begun
 * before its image is written. The path of the image is remembered per thread for
 * ultima_imagen_recibo.
 */
#include "skills/skill_recibos_luz_store.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "util/archivo_privado.h"
#include "util/json_archivo.h"
#include "util/regex.h"
#include "util/rutas_estado.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace kelo::skills {

namespace {

// Empty until this thread has written an image.
thread_local fs::path g_ultima_imagen;

std::string formatear_hora(const std::tm& tm, const char* formato) {
  char buf[64];
  // strftime gives 0 when the result does not fit, which makes the text empty.
  size_t n = std::strftime(buf, sizeof(buf), formato, &tm);
  return std::string(buf, n);
}

std::string o_no_detectado(const std::optional<std::string>& s) {
  if (!s || s->empty()) return "No detectado";
  return *s;
}

// Cuts a UTF-8 text to at most n code points.
std::string cortar(const std::string& s, size_t n) {
  // Counting in UTF-32 keeps the cut from falling inside a multi-byte character.
  std::u32string u = util::a_u32(s);
  if (u.size() <= n) return s;
  return util::a_utf8(std::u32string_view(u).substr(0, n));
}

}  // namespace

std::string _safe(const std::optional<std::string>& s, size_t max_len) {
  if (!s || s->empty()) return "UNK";
  std::string t = util::trim(*s);
  // Line breaks turn into blanks before the filter, which would otherwise delete them and join the
  // words: "Luz", a line feed and "Sur, S.A." end as "Luz_Sur_S.A.".
  t = util::reemplazar_todo(std::move(t), "\r", " ");
  t = util::reemplazar_todo(std::move(t), "\n", " ");
  t = util::re::sub(R"([^a-zA-Z0-9\-_\. ]+)", "", t);
  t = util::re::sub(R"(\s+)", "_", t);
  t = util::strip_chars(t, "_");
  return cortar(t, max_len);
}

std::string _nota_recibo(const ReciboLuz& meta, const std::string& ts_iso, const fs::path& img_path) {
  std::string monto = meta.monto_a_pagar ? util::repr_float(*meta.monto_a_pagar) + " " +
                                               (meta.moneda && !meta.moneda->empty() ? *meta.moneda : "MXN")
                                         : "No detectado";
  return "\n[" + ts_iso + "] RECIBO LUZ | " + o_no_detectado(meta.empresa) +
         " | Servicio: " + o_no_detectado(meta.numero_servicio) +
         " | Periodo: " + o_no_detectado(meta.periodo_facturado) +
         " | Vence: " + o_no_detectado(meta.fecha_vencimiento) + " | Monto: " + monto +
         "\nImagen: " + img_path.generic_string() + "\n";
}

ReciboLuz guardar_recibo_luz(const ReciboLuz& meta, const std::string& image_bytes, const std::string& ext) {
  // One clock reading serves both texts, so the note and the file name agree on the second.
  std::time_t ahora = std::time(nullptr);
  std::tm tm{};
  localtime_r(&ahora, &tm);
  std::string ts_iso = formatear_hora(tm, "%Y-%m-%dT%H:%M:%S");
  std::string ts_tag = formatear_hora(tm, "%Y%m%d-%H%M%S");

  fs::path carpeta = util::RUTA_IMAGENES();
  fs::create_directories(carpeta);
  // An absent company takes the default given here; an empty one reaches _safe and becomes "UNK".
  std::string empresa = _safe(meta.empresa ? meta.empresa : std::optional<std::string>("CFE"), 20);
  std::string servicio = _safe(meta.numero_servicio, 30);
  std::string base_nombre = "recibo_" + empresa + "_SRV-" + servicio + "_" + ts_tag;
  fs::path img = carpeta / (base_nombre + ext);
  // Two photos of the same bill within one second keep both images.
  for (int n = 2; fs::exists(img); ++n) img = carpeta / (base_nombre + "_" + std::to_string(n) + ext);
  if (std::string e = util::escribir_archivo_privado(img, image_bytes); !e.empty()) throw std::runtime_error(e);
  // Set before the note is tried, so it holds even when writing the notes fails.
  g_ultima_imagen = img;

  fs::path notas = util::RUTA_NOTAS();
  fs::create_directories(notas.parent_path());
  // Never appended through a link planted at the name; the notes are the owner's alone.
  util::ArchivoPrivado f;
  if (std::string e = f.anadir(notas); !e.empty()) throw std::runtime_error(e);
  if (std::string e = f.escribir(_nota_recibo(meta, ts_iso, img)); !e.empty()) throw std::runtime_error(e);
  if (::fsync(f.fd()) != 0) throw std::runtime_error("no se pudo sincronizar " + notas.string());
  // Closed by hand because the destructor would drop the error. After a throw above, the
  // destructor closes the file but leaves the notes in place, since anadir marks them as not
  // created.
  if (std::string e = f.cerrar(); !e.empty()) throw std::runtime_error(e);
  return meta;
}

fs::path ultima_imagen_recibo() { return g_ultima_imagen; }

}  // namespace kelo::skills
