/*
 * Downloads a new executable into the update folder and compares its SHA-256 digest with the
 * expected one. The address rule is applied before the transfer and also handed to the HTTP layer
 * for redirects. The file name comes from the address, or from the version when the address gives
 * none, and is cut to a single path component. The download does not check the digest itself: the
 * caller must do so on the returned path before using the file.
 */
#include "kelo/update/descarga.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "kelo/update/carpeta.h"
#include "kelo/update/plataforma.h"
#include "util/ajustes.h"
#include "util/hex.h"
#include "util/http.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::update {
namespace fs = std::filesystem;

namespace {

constexpr size_t kTrozo = 1048576;
// Waiting for the download: connection set-up and the whole transfer. The transfer
// limit is generous so that a large executable on a slow line still arrives.
constexpr long kConexionDescargaMs = 30000;
constexpr long kTotalDescargaMs = 30L * 60L * 1000L;
// An address that is there but not one the program downloads from (not https, nor the
// update site itself); the address is printed redacted, as every address.
std::string linea_url_rechazada(const std::string& url) {
  return util::redactar("⚠️ Dirección de actualización rechazada (se exige https o el mismo sitio que " +
                        util::update_url() + "): " + url);
}

// The kind of failure is read from the wording of the error text. If that wording changes, a
// failed write is reported as a failed download.
bool es_error_de_escritura(const std::string& error) {
  return util::empieza_con(error, "cannot write") || util::contiene(error, "Failed writing");
}

}  // namespace

std::string _nombre_archivo_update(const std::string& url, const std::string& version) {
  std::string resto = url;
  size_t corte = resto.find_first_of("?#");
  if (corte != std::string::npos) resto.erase(corte);
  size_t esquema = resto.find("://");
  if (esquema != std::string::npos) {
    size_t ruta = resto.find('/', esquema + 3);
    resto = ruta == std::string::npos ? "" : resto.substr(ruta);
  }
  auto ultimo = [](const std::string& s) {
    size_t b = s.find_last_of('/');
    std::string n = b == std::string::npos ? s : s.substr(b + 1);
    if (n == "." || n == "..") n.clear();
    return n;
  };
  std::string nombre = ultimo(resto);
  // The version comes from the description too, so the fallback gets the same cut: "kelo-1/2" is
  // reduced to "2".
  if (nombre.empty()) nombre = ultimo((kWindows ? "KELO-" : "kelo-") + version + (kWindows ? ".exe" : ""));
  if (nombre.empty()) nombre = kWindows ? "KELO-update.exe" : "kelo-update";
  return nombre;
}

bool _url_descarga_permitida(const std::string& url) {
  auto origen = util::origen_url(url);
  if (!origen) return false;
  if (origen->esquema == "https") return true;
  auto sitio = util::origen_url(util::update_url());
  return sitio && *sitio == *origen;
}

bool _url_rechazada(const std::string& url) {
  if (_url_descarga_permitida(url)) return false;
  util::log(linea_url_rechazada(url));
  _update_log("invalid_url url=" + url);
  return true;
}

std::optional<fs::path> _download_update(const std::string& url, const std::string& version, uint64_t max_bytes) {
  if (_url_rechazada(url)) return std::nullopt;
  std::string error_carpeta;
  auto carpeta = _carpeta_updates(&error_carpeta);
  if (!carpeta) {
    util::log("⚠️ Error guardando la actualizacion: " + error_carpeta);
    return std::nullopt;
  }
  fs::path destino = *carpeta / _nombre_archivo_update(url, version);
  _update_log("download_start url=" + url + " dest=" + destino.string());
  util::HttpOpciones op;
  op.connect_timeout_ms = kConexionDescargaMs;
  op.timeout_ms = kTotalDescargaMs;
  op.max_redirecciones = MAX_REDIRECCIONES_UPDATE;
  op.redireccion_permitida = _url_descarga_permitida;
  op.max_bytes = max_bytes;
  util::HttpRespuesta r = util::http_descargar(url, destino, op);
  if (!r.ok()) {
    std::string err = r.respondio() ? "HTTP " + std::to_string(r.status) : r.error;
    // Once the server has answered, the failure is its status; the text is searched for a write
    // error only when there was no answer.
    if (r.respondio() || !es_error_de_escritura(err)) {
      util::log("⚠️ No se pudo descargar la actualizacion: " + err);
      _update_log("download_error url=" + url + " err=" + err);
    } else {
      util::log("⚠️ Error guardando la actualizacion: " + err);
      _update_log("download_write_error dest=" + destino.string() + " err=" + err);
    }
    return std::nullopt;
  }
  _update_log("download_ok dest=" + destino.string());
  return destino;
}

bool _verificar_sha256(const fs::path& ruta, const std::string& esperado) {
  std::string objetivo = util::minusculas(util::trim(esperado));
  // A description without "sha256" arrives here as an empty string, so it fails the check instead
  // of skipping it.
  if (objetivo.empty()) return false;
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<char> buf(kTrozo);
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = f.gcount();
    // The last block is usually short: 1.5 MiB is read as 1048576 and then 524288 bytes. The
    // second read ends the loop, but its bytes are still hashed.
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return false;
  }
  // Reaching the end of the file sets eofbit and failbit, so only badbit marks a real read error.
  if (f.bad()) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return false;
  return util::a_hex(md, len) == objetivo;
}

}  // namespace kelo::update
