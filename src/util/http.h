#pragma once
// HTTP client on libcurl. Network failures come back as values, never exceptions;
// every error text is redacted of the registered secrets.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::util {

using Campos = std::vector<std::pair<std::string, std::string>>;

struct HttpOpciones {
  long timeout_ms = 30000;  // whole request
  long connect_timeout_ms = 10000;
  Campos cabeceras;  // extra request headers ("Name", "value")
  long max_redirecciones = 5;
  // Downloads only (http_descargar): every address a redirect leads to must pass this
  // check, else the download fails before anything is asked there; and more bytes than
  // `max_bytes` (announced or received) fail it too (0 = no cap).
  std::function<bool(const std::string& url)> redireccion_permitida;
  // A body read whole (http_get, the posts) keeps at most `max_bytes`: the transfer ends
  // there and the result says `truncada` (0 = no cap).
  uint64_t max_bytes = 0;
};

// Scheme, host and port of an absolute address (lower case; the scheme's default port
// when none is written). Absent when it cannot be parsed.
struct OrigenUrl {
  std::string esquema;
  std::string host;
  std::string puerto;
  bool operator==(const OrigenUrl&) const = default;
};
std::optional<OrigenUrl> origen_url(const std::string& url);

struct HttpRespuesta {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string error;                           // network error text (redacted), empty on an answer
  bool cancelada = false;                      // abandoned because the caller said so (http_post_json_en_flujo)
  bool truncada = false;                       // the body stopped at HttpOpciones::max_bytes (a download: failed there)
  bool agotada = false;                        // no answer within the time-out
  bool ok() const { return error.empty() && status >= 200 && status < 300; }
  bool respondio() const { return error.empty(); }
};

// One part of a multipart/form-data body: a plain field (valor), or a file part taken
// from `ruta` or from `contenido` with its file name and content type.
struct ParteMultipart {
  std::string nombre;
  std::string valor;
  std::filesystem::path ruta;
  std::string contenido;
  std::string nombre_archivo;
  std::string tipo;
  bool es_archivo = false;
  static ParteMultipart campo(std::string n, std::string v);
  static ParteMultipart archivo(std::string n, std::filesystem::path ruta, std::string nombre_archivo = "",
                                std::string tipo = "");
  static ParteMultipart datos(std::string n, std::string contenido, std::string nombre_archivo, std::string tipo = "");
};

// While one lives, the requests its thread makes are not abandoned at the program's stop:
// they end on their own, at their time-out at the latest, and the stop waits for the thread
// up to its limit (core/servicios.h). For a result that must not be lost half-way.
class AcabarAunqueSePare {
 public:
  AcabarAunqueSePare();
  ~AcabarAunqueSePare();
  AcabarAunqueSePare(const AcabarAunqueSePare&) = delete;
  AcabarAunqueSePare& operator=(const AcabarAunqueSePare&) = delete;
};

std::string url_encode(std::string_view s);
// url + "?" + k=v&... (values url-encoded); `url` may already hold a query.
std::string url_con_parametros(const std::string& url, const Campos& params);

HttpRespuesta http_get(const std::string& url, const Campos& params = {}, const HttpOpciones& op = {});
HttpRespuesta http_post_form(const std::string& url, const Campos& campos, const HttpOpciones& op = {});
HttpRespuesta http_post_json(const std::string& url, const std::string& cuerpo_json, const HttpOpciones& op = {});
HttpRespuesta http_post_multipart(const std::string& url, const std::vector<ParteMultipart>& partes,
                                  const HttpOpciones& op = {});
// http_post_json whose 2xx body is handed to `por_trozo` piece by piece as it arrives
// (the body of the result stays empty). The transfer is abandoned, with `cancelada` set,
// as soon as `por_trozo` returns false or `cancelar` (optional, looked at about once a
// second and at every piece, also while nothing arrives) returns true. A non-2xx body is
// kept in the result.
HttpRespuesta http_post_json_en_flujo(const std::string& url, const std::string& cuerpo_json, const HttpOpciones& op,
                                      const std::function<bool(std::string_view)>& por_trozo,
                                      const std::function<bool()>& cancelar = {});
// Streams the body into "<destino>.part" as it arrives and renames it over `destino`
// once complete. `por_trozo` (optional) is called with the bytes received so far. On a
// non-2xx status or an error the partial file is removed and an older `destino` is left
// as it was. The body of the result stays empty unless the status is not 2xx. Only http
// and https are spoken; redirects are followed one by one, each checked by
// `op.redireccion_permitida`.
HttpRespuesta http_descargar(const std::string& url, const std::filesystem::path& destino, const HttpOpciones& op = {},
                             const std::function<void(uint64_t)>& por_trozo = {});

// Secrets (bot token, API key, passwords) hidden from every text that may be printed.
void registrar_secreto(const std::string& secreto);
std::string redactar(std::string texto);
// True when `texto` is one of the registered secrets.
bool es_secreto_registrado(const std::string& texto);

}  // namespace kelo::util
