/*
 * Runs blocking HTTP requests over libcurl and blanks registered secrets in error texts that may
 * carry them. A request function calls init_curl, fills a Peticion with preparar, adds its method
 * and body, and lets ejecutar run the transfer and turn libcurl's code into an HttpRespuesta.
 * Meanwhile libcurl calls back into the write functions, which bound what is held, and into
 * _seguir_o_abortar, which ends the transfer when the program stops. Downloads have their own
 * redirect loop and a temporary file. The secrets are shared between threads under one mutex,
 * while the exemption from the stop counts per thread.
 */
#include "util/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "util/archivo_privado.h"
#include "util/parada.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::util {
namespace {

std::once_flag g_init;
// curl_global_init runs once per process, also when several threads send their first request
// together; it has to come before the first handle is made.
void init_curl() {
  std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex& mtx_secretos() {
  static std::mutex m;
  return m;
}
std::set<std::string>& secretos() {
  static std::set<std::string> s;
  return s;
}

// A body read whole, up to its cap: the bytes beyond it end the transfer.
struct CuerpoAcotado {
  CURL* curl = nullptr;
  std::string* destino = nullptr;
  uint64_t max = 0;  // 0 = no cap
  bool truncado = false;
};

// Taking fewer bytes than given makes libcurl end the transfer with CURLE_WRITE_ERROR, which
// ejecutar recognises as the cap by truncado. With max 10, 8 bytes held and a piece of 5, two are
// added and the transfer ends; a body of exactly 10 passes whole.
size_t escribir_string(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* c = static_cast<CuerpoAcotado*>(userdata);
  const size_t n = size * nmemb;
  // The length the server announces is only a hint, so the reservation stays within the cap.
  if (c->destino->empty() && c->max > 0 && c->curl) {
    // A capped body that says its length is held in one piece of exactly that size.
    curl_off_t largo = -1;
    if (curl_easy_getinfo(c->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &largo) == CURLE_OK && largo > 0)
      c->destino->reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(largo), c->max)));
  }
  if (c->max > 0 && c->destino->size() + n > c->max) {
    c->destino->append(ptr, static_cast<size_t>(c->max - c->destino->size()));
    c->truncado = true;
    return 0;
  }
  c->destino->append(ptr, n);
  return n;
}

// libcurl hands over one header line at a time. Names are stored in lower case, so they must be
// looked up that way, and a repeated header keeps its last value.
size_t leer_cabecera(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* h = static_cast<std::map<std::string, std::string>*>(userdata);
  std::string linea(buffer, size * nitems);
  size_t dp = linea.find(':');
  if (dp != std::string::npos) {
    std::string k = minusculas(trim(linea.substr(0, dp)));
    (*h)[k] = trim(linea.substr(dp + 1));
  } else if (linea.rfind("HTTP/", 0) == 0) {
    h->clear();  // a new response (after a redirect or 100-continue)
  }
  return size * nitems;
}

// Transfers of this thread that the stop leaves alone (AcabarAunqueSePare).
thread_local int g_sin_corte = 0;

bool cortar() { return g_sin_corte == 0 && parada_pedida(); }

// What a streamed transfer hands its pieces to, and the caller's own reason to give up.
struct Flujo {
  const std::function<bool(std::string_view)>* por_trozo = nullptr;
  const std::function<bool()>* cancelar = nullptr;
  std::string cuerpo_error;
  bool cancelada = false;
  CURL* c = nullptr;
  bool cancelar_ahora() {
    if (!cancelada && cancelar && *cancelar && (*cancelar)()) cancelada = true;
    return cancelada;
  }
};

// A transfer in progress is abandoned once the program stops (or, for a stream, once its
// caller gives up): libcurl calls this at least about once a second, also while it waits
// for an answer.
int _seguir_o_abortar(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl finish with CURLE_ABORTED_BY_CALLBACK. ud is null except for a
  // stream, which sets CURLOPT_XFERINFODATA.
  if (cortar()) return 1;
  return ud && static_cast<Flujo*>(ud)->cancelar_ahora() ? 1 : 0;
}

size_t escribir_flujo(char* ptr, size_t size, size_t nmemb, void* ud) {
  auto* f = static_cast<Flujo*>(ud);
  size_t n = size * nmemb;
  long st = 0;
  curl_easy_getinfo(f->c, CURLINFO_RESPONSE_CODE, &st);
  // An error page is not part of the stream, so por_trozo does not see it. The limit is tested
  // before a piece is added, so the text can reach 65535 + 65536 bytes; what comes later is
  // accepted and dropped, which lets the transfer finish with its status.
  if (st < 200 || st >= 300) {
    if (f->cuerpo_error.size() < 65536) f->cuerpo_error.append(ptr, std::min<size_t>(n, 65536));
    return n;
  }
  if (f->cancelar_ahora()) return 0;
  // The flag lets http_post_json_en_flujo tell the caller's refusal from a real write error, since
  // libcurl reports both alike.
  if (!(*f->por_trozo)(std::string_view(ptr, n))) {
    f->cancelada = true;
    return 0;
  }
  return n;
}

struct Peticion {
  CURL* c;
  curl_slist* cabeceras = nullptr;
  HttpRespuesta r;
  CURLcode rc = CURLE_OK;
  char detalle[CURL_ERROR_SIZE] = {0};
  CuerpoAcotado cuerpo;
  Peticion() : c(curl_easy_init()) {}
  ~Peticion() {
    if (cabeceras) curl_slist_free_all(cabeceras);
    if (c) curl_easy_cleanup(c);
  }
  void preparar(const std::string& url, const HttpOpciones& op) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalle);
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, op.timeout_ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, op.connect_timeout_ms);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, op.max_redirecciones);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, leer_cabecera);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, _seguir_o_abortar);
    // libcurl calls the progress function only with NOPROGRESS off; with it on, the stop would not
    // reach a running transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    for (const auto& [k, v] : op.cabeceras) cabeceras = curl_slist_append(cabeceras, (k + ": " + v).c_str());
    // libcurl would otherwise send "Expect: 100-continue" on large bodies.
    cabeceras = curl_slist_append(cabeceras, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras);
    cuerpo.max = op.max_bytes;
  }
  // With cuerpo_en_string false, the caller must have set its own write function before the call.
  HttpRespuesta& ejecutar(bool cuerpo_en_string = true) {
    if (cuerpo_en_string) {
      cuerpo.destino = &r.body;
      cuerpo.curl = c;
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, escribir_string);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &cuerpo);
    }
    rc = cortar() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(c);
    // Only the cap sets truncado. A write error from another cause, such as por_trozo refusing a
    // piece, goes on to the general branch and ends with status 0.
    if (rc == CURLE_WRITE_ERROR && cuerpo.truncado) {
      // The answer came; only what lies beyond the cap was left unread.
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
      r.truncada = true;
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
      r.error = "petición cancelada: KELO se está cerrando";
      r.status = 0;
    } else if (rc != CURLE_OK) {
      r.agotada = rc == CURLE_OPERATION_TIMEDOUT;
      // The detailed text may name the host, port or path: redacted like the rest.
      std::string texto = curl_easy_strerror(rc);
      if (detalle[0] && texto != detalle) texto += std::string(": ") + detalle;
      r.error = redactar(std::move(texto));
      r.status = 0;
    } else {
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    }
    return r;
  }
};

}  // namespace

// A counter instead of a flag lets these objects nest: the stop applies again when the last one is
// gone. Each must be destroyed on the thread that made it, since the counter belongs to the
// thread.
AcabarAunqueSePare::AcabarAunqueSePare() { ++g_sin_corte; }
AcabarAunqueSePare::~AcabarAunqueSePare() { --g_sin_corte; }

ParteMultipart ParteMultipart::campo(std::string n, std::string v) {
  ParteMultipart p;
  p.nombre = std::move(n);
  p.valor = std::move(v);
  return p;
}
ParteMultipart ParteMultipart::archivo(std::string n, std::filesystem::path ruta, std::string nombre_archivo,
                                       std::string tipo) {
  ParteMultipart p;
  p.nombre = std::move(n);
  // Taken from ruta before the move below may empty it.
  p.nombre_archivo = nombre_archivo.empty() ? ruta.filename().string() : std::move(nombre_archivo);
  p.ruta = std::move(ruta);
  p.tipo = std::move(tipo);
  p.es_archivo = true;
  return p;
}
ParteMultipart ParteMultipart::datos(std::string n, std::string contenido, std::string nombre_archivo,
                                     std::string tipo) {
  ParteMultipart p;
  p.nombre = std::move(n);
  p.contenido = std::move(contenido);
  p.nombre_archivo = std::move(nombre_archivo);
  p.tipo = std::move(tipo);
  p.es_archivo = true;
  return p;
}

void registrar_secreto(const std::string& s) {
  // Shorter texts are left out: replacing one to three characters would garble ordinary messages,
  // and an empty one has nothing to replace.
  if (s.size() < 4) return;
  std::lock_guard<std::mutex> lk(mtx_secretos());
  secretos().insert(s);
}

std::string redactar(std::string texto) {
  std::lock_guard<std::mutex> lk(mtx_secretos());
  for (const auto& s : secretos()) texto = reemplazar_todo(std::move(texto), s, "***");
  return texto;
}

bool es_secreto_registrado(const std::string& texto) {
  std::lock_guard<std::mutex> lk(mtx_secretos());
  return secretos().count(texto) > 0;
}

// Works byte by byte, so ñ in UTF-8 gives %C3%B1, and a blank gives %20, not a plus sign. c is
// unsigned because a negative char would index hex out of bounds.
std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool sin_cambio = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (sin_cambio) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url_con_parametros(const std::string& url, const Campos& params) {
  if (params.empty()) return url;
  std::string out = url;
  out += url.find('?') == std::string::npos ? '?' : '&';
  bool primero = true;
  for (const auto& [k, v] : params) {
    if (!primero) out += '&';
    primero = false;
    out += url_encode(k) + "=" + url_encode(v);
  }
  return out;
}

HttpRespuesta http_get(const std::string& url, const Campos& params, const HttpOpciones& op) {
  init_curl();
  Peticion p;
  p.preparar(url_con_parametros(url, params), op);
  curl_easy_setopt(p.c, CURLOPT_HTTPGET, 1L);
  // ejecutar returns a reference into p, so the answer is moved out before p is destroyed.
  return std::move(p.ejecutar());
}

HttpRespuesta http_post_form(const std::string& url, const Campos& campos, const HttpOpciones& op) {
  init_curl();
  Peticion p;
  p.preparar(url, op);
  std::string cuerpo;
  for (const auto& [k, v] : campos) {
    if (!cuerpo.empty()) cuerpo += '&';
    cuerpo += url_encode(k) + "=" + url_encode(v);
  }
  curl_easy_setopt(p.c, CURLOPT_POST, 1L);
  // The size must be set first: CURLOPT_COPYPOSTFIELDS copies that many bytes, and without it
  // would measure the text up to its first zero byte.
  curl_easy_setopt(p.c, CURLOPT_POSTFIELDSIZE, static_cast<long>(cuerpo.size()));
  curl_easy_setopt(p.c, CURLOPT_COPYPOSTFIELDS, cuerpo.c_str());
  return std::move(p.ejecutar());
}

HttpRespuesta http_post_json(const std::string& url, const std::string& cuerpo, const HttpOpciones& op) {
  init_curl();
  Peticion p;
  HttpOpciones o = op;
  o.cabeceras.emplace_back("Content-Type", "application/json");
  p.preparar(url, o);
  curl_easy_setopt(p.c, CURLOPT_POST, 1L);
  curl_easy_setopt(p.c, CURLOPT_POSTFIELDSIZE, static_cast<long>(cuerpo.size()));
  // libcurl keeps only the pointer, so cuerpo must last until ejecutar returns.
  curl_easy_setopt(p.c, CURLOPT_POSTFIELDS, cuerpo.data());
  return std::move(p.ejecutar());
}

HttpRespuesta http_post_json_en_flujo(const std::string& url, const std::string& cuerpo, const HttpOpciones& op,
                                      const std::function<bool(std::string_view)>& por_trozo,
                                      const std::function<bool()>& cancelar) {
  init_curl();
  Peticion p;
  HttpOpciones o = op;
  o.cabeceras.emplace_back("Content-Type", "application/json");
  p.preparar(url, o);
  Flujo f;
  f.por_trozo = &por_trozo;
  f.cancelar = &cancelar;
  f.c = p.c;
  curl_easy_setopt(p.c, CURLOPT_POST, 1L);
  curl_easy_setopt(p.c, CURLOPT_POSTFIELDSIZE, static_cast<long>(cuerpo.size()));
  curl_easy_setopt(p.c, CURLOPT_POSTFIELDS, cuerpo.data());
  // The same Flujo serves the progress and the write function, so cancelling is noticed both
  // between pieces and while no data arrives.
  curl_easy_setopt(p.c, CURLOPT_XFERINFODATA, &f);
  curl_easy_setopt(p.c, CURLOPT_WRITEFUNCTION, escribir_flujo);
  curl_easy_setopt(p.c, CURLOPT_WRITEDATA, &f);
  HttpRespuesta r = std::move(p.ejecutar(false));
  // Replaces what ejecutar made of it: a refusal in por_trozo arrives as a write error, and
  // cancelar as an abort worded like a stop. When the program is stopping, ejecutar's result
  // stands.
  if (f.cancelada && !parada_pedida()) {
    r.cancelada = true;
    r.error = "petición cancelada";
    r.status = 0;
  }
  if (r.respondio() && (r.status < 200 || r.status >= 300)) r.body = std::move(f.cuerpo_error);
  return r;
}

HttpRespuesta http_post_multipart(const std::string& url, const std::vector<ParteMultipart>& partes,
                                  const HttpOpciones& op) {
  init_curl();
  Peticion p;
  p.preparar(url, op);
  curl_mime* mime = curl_mime_init(p.c);
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> guard(mime, &curl_mime_free);
  for (const auto& parte : partes) {
    curl_mimepart* mp = curl_mime_addpart(mime);
    curl_mime_name(mp, parte.nombre.c_str());
    if (!parte.es_archivo) {
      curl_mime_data(mp, parte.valor.data(), parte.valor.size());
      continue;
    }
    if (!parte.ruta.empty()) {
      if (curl_mime_filedata(mp, parte.ruta.c_str()) != CURLE_OK) {
        HttpRespuesta r;
        r.error = redactar("cannot read " + parte.ruta.string());
        return r;
      }
    } else {
      curl_mime_data(mp, parte.contenido.data(), parte.contenido.size());
    }
    // Comes after curl_mime_filedata, which sets a remote name of its own from the path.
    curl_mime_filename(mp, parte.nombre_archivo.c_str());
    curl_mime_type(mp, parte.tipo.empty() ? "application/octet-stream" : parte.tipo.c_str());
  }
  curl_easy_setopt(p.c, CURLOPT_MIMEPOST, mime);
  return std::move(p.ejecutar());
}

namespace {
struct Descarga {
  std::FILE* f = nullptr;
  uint64_t total = 0;
  uint64_t max = 0;  // 0 = no cap
  bool excedida = false;
  const std::function<void(uint64_t)>* cb = nullptr;
  std::string cuerpo_error;
  CURL* c = nullptr;
};
size_t escribir_descarga(char* ptr, size_t size, size_t nmemb, void* ud) {
  auto* d = static_cast<Descarga*>(ud);
  long st = 0;
  curl_easy_getinfo(d->c, CURLINFO_RESPONSE_CODE, &st);
  size_t n = size * nmemb;
  if (st < 200 || st >= 300) {
    // An error page is kept for the caller, up to a size that says enough.
    if (d->cuerpo_error.size() < 65536) d->cuerpo_error.append(ptr, std::min<size_t>(n, 65536));
    return n;
  }
  // Tested before writing, so the file does not pass max: with max 10 and total 8, a piece of 5 is
  // refused whole, unlike in escribir_string, which keeps the part that fits.
  if (d->max > 0 && d->total + n > d->max) {
    d->excedida = true;
    return 0;
  }
  if (std::fwrite(ptr, 1, n, d->f) != n) return 0;
  d->total += n;
  if (d->cb && *d->cb) (*d->cb)(d->total);
  return n;
}
}  // namespace

std::optional<OrigenUrl> origen_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto parte = [&](CURLUPart p, unsigned flags) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string s = v;
    curl_free(v);
    return s;
  };
  auto esquema = parte(CURLUPART_SCHEME, 0);
  auto host = parte(CURLUPART_HOST, 0);
  // With this flag a missing port becomes the scheme's own, 443 for https, so an address with that
  // port and one without it give the same origin.
  auto puerto = parte(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!esquema || !host || !puerto || host->empty()) return std::nullopt;
  return OrigenUrl{minusculas(*esquema), minusculas(*host), *puerto};
}

HttpRespuesta http_descargar(const std::string& url, const std::filesystem::path& destino, const HttpOpciones& op,
                             const std::function<void(uint64_t)>& por_trozo) {
  init_curl();
  HttpRespuesta r;
  // The bytes go to a temporary file in the same folder, renamed over `destino` only
  // when the whole answer arrived: a failed download never destroys an older file.
  std::filesystem::path parcial = destino;
  parcial += ".part";
  // A new private file: a link planted at the name is taken away, never written through.
  std::FILE* f = nullptr;
  {
    ArchivoPrivado nuevo;
    std::string e = nuevo.crear(parcial);
    // The copy gives the FILE a descriptor of its own: cerrar closes the first one and gives up
    // the claim to the file, and fclose later closes the copy. Without cerrar, the destructor
    // would remove the file at the end of this block.
    int fd = e.empty() ? ::dup(nuevo.fd()) : -1;
    if (fd >= 0) f = ::fdopen(fd, "wb");
    if (!f) {
      if (fd >= 0) ::close(fd);
      nuevo.descartar();
      r.error = redactar("cannot write " + parcial.string() + ": " + (e.empty() ? util::texto_de_error(errno) : e));
      return r;
    }
    (void)nuevo.cerrar();
  }
  Descarga d;
  d.f = f;
  d.cb = &por_trozo;
  d.max = op.max_bytes;
  // Redirects are followed here, one request each, so that every new address is checked
  // before it is asked.
  std::string actual = url;
  // saltos counts the redirects followed so far: with a limit of 1, the first is taken at 0 and
  // the second is refused at 1. A redirect's body goes to cuerpo_error, so the file is still empty
  // when the next request starts.
  for (long saltos = 0;; ++saltos) {
    Peticion p;
    p.preparar(actual, op);
    curl_easy_setopt(p.c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(p.c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Refuses a file whose announced length is too large before its data arrives;
    // escribir_descarga catches one that announces none.
    if (op.max_bytes > 0) curl_easy_setopt(p.c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(op.max_bytes));
    d.c = p.c;
    d.cuerpo_error.clear();
    curl_easy_setopt(p.c, CURLOPT_WRITEFUNCTION, escribir_descarga);
    curl_easy_setopt(p.c, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(p.c, CURLOPT_BUFFERSIZE, 1024L * 1024L);
    p.ejecutar(false);
    r = std::move(p.r);
    if (d.excedida || p.rc == CURLE_FILESIZE_EXCEEDED) {
      r.error = "la descarga supera el tamaño máximo de " + std::to_string(op.max_bytes) + " bytes";
      r.status = 0;
      r.truncada = true;
      break;
    }
    char* nueva = nullptr;
    if (!r.respondio() || r.status < 300 || r.status >= 400 ||
        curl_easy_getinfo(p.c, CURLINFO_REDIRECT_URL, &nueva) != CURLE_OK || !nueva)
      break;
    // nueva belongs to the handle and goes with p at the end of this round, so it is copied.
    std::string siguiente = nueva;
    if (saltos >= op.max_redirecciones) {
      r.error = "demasiadas redirecciones (más de " + std::to_string(op.max_redirecciones) + ")";
    } else if (op.redireccion_permitida && !op.redireccion_permitida(siguiente)) {
      r.error = redactar("redirección no permitida a " + siguiente);
    } else {
      actual = std::move(siguiente);
      continue;
    }
    r.status = 0;
    break;
  }
  // fclose writes out what is still buffered, so a full disk may show only now; it must come
  // before the rename.
  bool cerrado = std::fclose(f) == 0;
  std::error_code ec;
  if (r.ok() && !cerrado) r.error = redactar("cannot write " + parcial.string());
  if (r.ok()) {
    std::filesystem::rename(parcial, destino, ec);
    if (ec) r.error = redactar("cannot write " + destino.string() + ": " + ec.message());
  }
  if (!r.ok()) {
    if (r.respondio() && (r.status < 200 || r.status >= 300)) r.body = std::move(d.cuerpo_error);
    std::filesystem::remove(parcial, ec);
  }
  return r;
}

}  // namespace kelo::util
