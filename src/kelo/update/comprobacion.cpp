/*
 * Fetches the update description, turns its JSON into trimmed strings and decides whether the
 * offered version is newer. Transport errors, failing HTTP statuses and parse errors are gathered
 * into one error text and one console line, while missing required values and refused addresses
 * are reported separately. Versions are compared as lists of numbers, so a piece without leading
 * digits has no weight.
 */
#include "kelo/update/comprobacion.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "kelo/core/estado.h"
#include "kelo/update/descarga.h"
#include "util/ajustes.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::update {

namespace {

constexpr const char* kLineaInvalida = "⚠️ Respuesta de update invalida: faltan version o url.";

// Values that are not strings come back as their JSON text, so an unquoted 2 gives "2" and does
// not count as missing.
std::string valor_texto(const util::json& obj, const char* clave) {
  auto it = obj.find(clave);
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return util::trim(it->get<std::string>());
  return util::trim(it->dump());
}

// Parts of a version: digits at the start of each piece cut at ".", "_" and "-".
uint64_t numero_saturado(std::string_view digitos) {
  uint64_t n = 0;
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  for (char c : digitos) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently: n * 10 + d fits
    // exactly when n <= (max - d) / 10.
    if (n > (max - d) / 10) return max;
    n = n * 10 + d;
  }
  return n;
}

bool es_digito(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<InfoActualizacion> _parsear_info_update(std::string_view cuerpo, std::string* error) {
  if (util::empieza_con(cuerpo, "\xEF\xBB\xBF")) cuerpo.remove_prefix(3);
  util::json j;
  try {
    j = util::json::parse(cuerpo);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!j.is_object()) {
    if (error) *error = "la descripcion no es un objeto JSON";
    return std::nullopt;
  }
  InfoActualizacion info;
  info.version = valor_texto(j, "version");
  info.url = valor_texto(j, "url");
  info.notes = valor_texto(j, "notes");
  info.sha256 = valor_texto(j, "sha256");
  return info;
}

std::optional<InfoActualizacion> _fetch_update_info() {
  util::HttpOpciones op;
  op.timeout_ms = core::UPDATE_CHECK_TIMEOUT_S * 1000L;
  op.connect_timeout_ms = core::UPDATE_CHECK_TIMEOUT_S * 1000L;
  util::HttpRespuesta r = util::http_get(util::update_url(), {}, op);
  std::string error;
  if (!r.respondio()) {
    error = r.error;
  } else if (!r.ok()) {
    error = "HTTP " + std::to_string(r.status);
  }
  std::optional<InfoActualizacion> info;
  if (error.empty()) info = _parsear_info_update(r.body, &error);
  if (!info) {
    util::log("⚠️ No se pudo consultar actualizaciones: " + error);
    return std::nullopt;
  }
  if (info->version.empty() || info->url.empty()) {
    util::log(kLineaInvalida);
    return std::nullopt;
  }
  // Refused before the user is asked, so an offer that could not be downloaded is not shown. The
  // call prints its own line.
  if (_url_rechazada(info->url)) return std::nullopt;
  return info;
}

std::vector<uint64_t> _parse_version_tuple(std::string_view version) {
  std::vector<uint64_t> out;
  std::string t = util::trim(version);
  size_t i = 0;
  // After the last piece fin is t.size(), so i moves past it and the loop ends. "1.2-rc3" gives 1
  // and 2; "rc3" is skipped because it does not start with a digit.
  while (i <= t.size()) {
    size_t fin = t.find_first_of("._-", i);
    if (fin == std::string::npos) fin = t.size();
    std::string_view parte(t.data() + i, fin - i);
    size_t n = 0;
    while (n < parte.size() && es_digito(parte[n])) ++n;
    if (n > 0) out.push_back(numero_saturado(parte.substr(0, n)));
    i = fin + 1;
  }
  if (out.empty()) out.push_back(0);
  return out;
}

bool _is_newer_version(std::string_view remota, std::string_view local) {
  auto a = _parse_version_tuple(remota);
  auto b = _parse_version_tuple(local);
  size_t n = std::max(a.size(), b.size());
  // Equal lengths make 1.2 and 1.2.0 compare as equal. The vectors are then compared number by
  // number, so 1.10 is newer than 1.9.
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

std::string _mensaje_nueva_version(const InfoActualizacion& info) {
  std::string m = "Hay una nueva version de KELO (" + info.version + ").\nTu version actual es " +
                  std::string(core::APP_VERSION) + ".";
  if (!info.notes.empty()) m += "\n\nNotas:\n" + info.notes;
  return m;
}

}  // namespace kelo::update
