#pragma once
// HTTP client on libcurl. Network failures come back as values, never exceptions;
// every error text is redacted of the registered secrets.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelo::util {

using Campos = std::vector<std::pair<std::string, std::string>>;

struct HttpOpciones {
  long timeout_ms = 30000;  // whole request
  long connect_timeout_ms = 10000;
  Campos cabeceras;  // extra request headers ("Name", "value")
};

struct HttpRespuesta {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string error;                           // network error text (redacted), empty on an answer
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

std::string url_encode(std::string_view s);
// url + "?" + k=v&... (values url-encoded); `url` may already hold a query.
std::string url_con_parametros(const std::string& url, const Campos& params);

HttpRespuesta http_get(const std::string& url, const Campos& params = {}, const HttpOpciones& op = {});
HttpRespuesta http_post_form(const std::string& url, const Campos& campos, const HttpOpciones& op = {});
HttpRespuesta http_post_json(const std::string& url, const std::string& cuerpo_json, const HttpOpciones& op = {});
HttpRespuesta http_post_multipart(const std::string& url, const std::vector<ParteMultipart>& partes,
                                  const HttpOpciones& op = {});
// Streams the body into "<destino>.part" as it arrives and renames it over `destino`
// once complete. `por_trozo` (optional) is called with the bytes received so far. On a
// non-2xx status or an error the partial file is removed and an older `destino` is left
// as it was. The body of the result stays empty unless the status is not 2xx.
HttpRespuesta http_descargar(const std::string& url, const std::filesystem::path& destino, const HttpOpciones& op = {},
                             const std::function<void(uint64_t)>& por_trozo = {});

// Secrets (bot token, API key, passwords) hidden from every text that may be printed.
void registrar_secreto(const std::string& secreto);
std::string redactar(std::string texto);

}  // namespace kelo::util
