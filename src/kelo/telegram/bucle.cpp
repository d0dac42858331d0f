#include "kelo/telegram/bucle.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <tuple>

#include "internet_utils/web.h"
#include "kelo/conversation/memoria.h"
#include "kelo/conversation/respuestas.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/registro.h"
#include "kelo/telegram/audio.h"
#include "kelo/telegram/aviso_local.h"
#include "kelo/telegram/envio.h"
#include "kelo/telegram/envio_archivo.h"
#include "kelo/telegram/imagenes.h"
#include "util/ajustes.h"
#include "util/http.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/sync.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace kelo::telegram {

namespace {

const char* const kMusicaPausa[] = {"pausa", "pausar", "deten", "detener", "stop", "para la musica", "para la música"};
const char* const kMusicaContinuar[] = {"continua", "continuar", "reanuda", "reanudar", "sigue", "resume"};
const char* const kMusicaSiguiente[] = {"siguiente", "siguiete", "next", "salta", "skip"};
const char* const kImprimirOtraVez[] = {"imprimelo otra vez",  "imprímelo otra vez",  "imprime otra vez",
                                        "vuélvelo a imprimir", "vuelvelo a imprimir", "imprime de nuevo",
                                        "imprimelo de nuevo",  "imprímelo de nuevo"};

void log_red(const std::string& linea) { util::log(util::redactar(linea)); }

template <size_t N>
bool contiene_alguna(const std::string& t, const char* const (&frases)[N]) {
  for (const char* f : frases)
    if (util::contiene(t, f)) return true;
  return false;
}

void enviar_respuesta(const std::string& r, const std::string& chat, const conversation::ClienteOpenAI& client) {
  enviar_telegram_texto(r, chat);
  enviar_telegram_audio_desde_texto(r, &client, chat);
}

std::optional<std::string> paso_musica(const std::string& texto) {
  const auto& r = core::registro();
  if (!r.es_comando_musica || !r.es_comando_musica(texto)) return std::nullopt;
  std::string t = util::minusculas(texto);
  if (contiene_alguna(t, kMusicaPausa)) {
    if (r.pausar_musica_externa) r.pausar_musica_externa();
    return std::string("Música en pausa.");
  }
  if (contiene_alguna(t, kMusicaContinuar)) {
    if (r.reanudar_musica_externa) r.reanudar_musica_externa();
    return std::string("Continuando la música.");
  }
  if (contiene_alguna(t, kMusicaSiguiente)) {
    bool ok = r.siguiente_musica && r.siguiente_musica();
    return std::string(ok ? "Reproduciendo la siguiente pista." : "No pude pasar a la siguiente pista.");
  }
  if (r.buscar_carpeta_por_texto) {
    auto carpeta = r.buscar_carpeta_por_texto(texto);
    if (carpeta && r.reproducir_carpeta && r.reproducir_carpeta(*carpeta))
      return "Reproduciendo la carpeta '" + carpeta->nombre_original + "' en tu computadora.";
  }
  std::optional<core::ElementoMusica> cancion;
  if (r.buscar_cancion_por_texto) cancion = r.buscar_cancion_por_texto(texto);
  if (!cancion) return std::string("No encontré ninguna canción ni carpeta de música que coincida con lo que pediste.");
  if (r.reproducir_cancion && r.reproducir_cancion(*cancion))
    return "Reproduciendo '" + cancion->nombre_original + "' en tu computadora.";
  return std::string("Intenté reproducir la canción, pero hubo un problema al abrir el archivo.");
}

std::optional<std::string> paso_imprimir_otra_vez(const std::string& texto) {
  if (!contiene_alguna(util::minusculas(texto), kImprimirOtraVez)) return std::nullopt;
  if (core::ultima_ruta_creada.empty())
    return std::string("Por ahora no tengo ningún documento reciente para reimprimir.");
  const auto& r = core::registro();
  bool ok = r.imprimir_archivo && r.imprimir_archivo(core::ultima_ruta_creada);
  return std::string(ok ? "He enviado el último documento nuevamente a imprimir."
                        : "Intenté imprimir de nuevo, pero hubo un problema al enviar el archivo.");
}

// The local handlers of the Telegram chain, in order; the first reply wins.
std::optional<std::string> cadena_local(const std::string& texto, const std::string& chat,
                                        const conversation::ClienteOpenAI& client) {
  const auto& r = core::registro();
  core::ContextoPeticion ctx{chat};
  if (auto x = core::llamar(r.manejar_comando_fecha, texto, ctx)) return x;
  if (auto x = core::llamar(r.manejar_admin_recordatorios, texto, ctx)) return x;
  if (auto x = core::llamar(r.manejar_confirmacion_recordatorio, texto, ctx)) return x;
  if (auto x = core::llamar(r.manejar_comando_recordatorio, texto, ctx)) return x;
  if (auto x = manejar_aviso_local_telegram(texto, chat)) return x;
  if (auto x = core::llamar(r.manejar_comando_nota_simple, texto, ctx)) return x;
  if (auto x = core::llamar(r.manejar_comando_nota_inteligente, texto, ctx)) return x;
  if (auto x = core::llamar(r.manejar_comando_dispositivo_wifi, texto, ctx)) return x;
  if (auto x = manejar_envio_archivo(texto, chat)) return x;
  if (auto x = paso_musica(texto)) return x;
  if (auto x = paso_imprimir_otra_vez(texto)) return x;
  return std::nullopt;
}

std::string frase_documento(bool crear, bool imprimir, bool guardado, bool impreso) {
  if (!crear) return "";
  if (!imprimir)
    return guardado ? "También he creado un archivo con esta información en tu carpeta de Descargas."
                    : "Intenté crear un archivo con esta información, pero hubo un problema al guardarlo.";
  if (!guardado) return "Intenté crear e imprimir un archivo con esta información, pero hubo un problema al guardarlo.";
  return impreso ? "He creado un archivo con esta información en tu carpeta de Descargas y lo he enviado a imprimir."
                 : "He creado un archivo con esta información en tu carpeta de Descargas, pero hubo un problema al "
                   "enviarlo a imprimir.";
}

void enviar_imagenes_relacionadas(const std::string& texto, const std::string& chat) {
  auto resultados = buscar_imagenes_relacionadas(texto);
  if (resultados.empty()) {
    util::log("🖼️ [DEBUG] No se encontraron imágenes relacionadas para esta consulta.");
    return;
  }
  fs::path carpeta = get_ruta_imagenes();
  size_t n = 0;
  for (const auto& e : resultados) {
    if (n++ >= 3) break;
    std::string archivo = e.contains("archivo") && e["archivo"].is_string() ? e["archivo"].get<std::string>() : "";
    std::string desc =
        e.contains("descripcion") && e["descripcion"].is_string() ? e["descripcion"].get<std::string>() : "";
    fs::path ruta_local = carpeta / archivo;
    // Only a bare file name inside the images folder is ever sent.
    bool nombre_simple =
        !archivo.empty() && fs::path(archivo).filename() == fs::path(archivo) && archivo != "." && archivo != "..";
    std::error_code ec;
    if (nombre_simple && fs::is_regular_file(ruta_local, ec))
      enviar_telegram_imagen(ruta_local, "Imagen relacionada: " + desc, chat);
    else
      util::log("🖼️ [DEBUG] Imagen en índice pero no existe archivo: " + ruta_local.string());
  }
}

void paso_respuesta(const std::string& texto, const std::string& chat, const conversation::ClienteOpenAI& client) {
  const auto& r = core::registro();
  std::string limpio = texto;
  bool crear = false, imprimir = false;
  if (r.procesar_comandos_documento) std::tie(limpio, crear, imprimir) = r.procesar_comandos_documento(texto);

  std::optional<std::string> doc;
  if (r.responder_desde_documentos) doc = r.responder_desde_documentos(limpio, limpio, core::historial_simple);
  if (doc) {
    std::string low = util::minusculas(util::trim(*doc));
    if (low.empty() || util::contiene(low, "no está en los documentos") ||
        util::contiene(low, "no esta en los documentos"))
      doc.reset();
  }
  std::string respuesta;
  if (doc) {
    respuesta = *doc;
  } else {
    respuesta = conversation::preguntar_a_kelo_general(limpio, core::historial_chat, core::memoria, client);
    if (conversation::respuesta_indica_sin_internet(respuesta)) {
      util::log("🌐 (Telegram) La respuesta indica falta de datos en tiempo real; buscando en internet...");
      respuesta = internet_utils::preguntar_a_kelo_web(limpio, client);
    }
  }

  core::historial_chat.push_back({"user", texto});
  core::historial_chat.push_back({"assistant", respuesta});
  core::historial_simple.emplace_back("usuario", texto);
  core::historial_simple.emplace_back("asistente", respuesta);
  core::memoria = conversation::extraer_y_actualizar_memoria(texto, respuesta, core::memoria, client);

  bool guardado = false, impreso = false;
  if (crear) {
    std::string ruta = r.guardar_respuesta_en_documento ? r.guardar_respuesta_en_documento(respuesta) : "";
    if (!ruta.empty()) {
      guardado = true;
      core::ultima_ruta_creada = ruta;
      if (imprimir) impreso = r.imprimir_archivo && r.imprimir_archivo(ruta);
    }
  }
  std::string frase = frase_documento(crear, imprimir, guardado, impreso);
  enviar_respuesta(frase.empty() ? respuesta : respuesta + "\n\n" + frase, chat, client);
  enviar_imagenes_relacionadas(texto, chat);
}

// Everything after the allowed check; returns normally or throws.
void manejar_mensaje(const util::json& msg, const std::string& chat_id_in, const conversation::ClienteOpenAI& client) {
  if (!chat_id_in.empty() && !core::ajustes_telegram().telegram_chat_id)
    core::actualizar_telegram_chat_id_nuevo(chat_id_in);

  if (msg.contains("photo") && !msg["photo"].is_null()) {
    if (auto respuesta = guardar_imagen_telegram(msg, client)) {
      enviar_respuesta(*respuesta, chat_id_in, client);
      return;
    }
  }

  bool es_audio = _es_mensaje_audio(msg);
  std::string transcripcion;
  if (es_audio) transcripcion = transcribir_audio_telegram(msg, client);

  std::string texto = transcripcion;
  if (texto.empty() && msg.contains("text") && msg["text"].is_string()) texto = msg["text"].get<std::string>();
  if (texto.empty() && msg.contains("caption") && msg["caption"].is_string()) texto = msg["caption"].get<std::string>();
  std::string texto_original = util::trim(texto);
  if (texto_original.empty()) {
    if (es_audio) {
      auto razon = _consumir_telegram_audio_error();
      enviar_telegram_texto(razon ? *razon : "No pude transcribir el audio. Intenta de nuevo.", chat_id_in);
    } else {
      util::log("ℹ️ Telegram: mensaje sin texto, foto ni audio; se respondió qué puedo atender.");
      enviar_respuesta(MSG_SIN_CONTENIDO, chat_id_in, client);
    }
    return;
  }
  util::log("💬 Mensaje desde Telegram: " + texto_original);

  std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
  if (auto respuesta = cadena_local(texto_original, chat_id_in, client)) {
    enviar_respuesta(*respuesta, chat_id_in, client);
    return;
  }
  paso_respuesta(texto_original, chat_id_in, client);
}

}  // namespace

std::string _chat_id_de(const util::json& msg) {
  if (!msg.is_object() || !msg.contains("chat") || !msg["chat"].is_object() || !msg["chat"].contains("id")) return "";
  const auto& id = msg["chat"]["id"];
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  if (id.is_number()) return util::dump_python(id);
  if (id.is_string()) return id.get<std::string>();
  return "";
}

void _procesar_update(const util::json& update, const conversation::ClienteOpenAI& client) {
  if (!update.is_object()) return;
  const util::json* msg = nullptr;
  if (update.contains("message") && update["message"].is_object())
    msg = &update["message"];
  else if (update.contains("edited_message") && update["edited_message"].is_object())
    msg = &update["edited_message"];
  if (!msg) return;

  std::string chat_id_in = _chat_id_de(*msg);
  auto aj = core::ajustes_telegram();
  if (aj.telegram_allowed_chat_ids.empty() || !aj.telegram_allowed_chat_ids.count(chat_id_in)) {
    util::log("🔒 Telegram: chat no autorizado (" + chat_id_in + ").");
    if (!chat_id_in.empty()) core::actualizar_chat_id_telegram(chat_id_in);
    return;
  }
  try {
    manejar_mensaje(*msg, chat_id_in, client);
  } catch (const std::exception& e) {
    log_red(std::string("⚠️ Error atendiendo un mensaje de Telegram: ") + e.what());
    enviar_telegram_texto(MSG_ERROR_INTERNO, chat_id_in);
  } catch (...) {
    util::log("⚠️ Error atendiendo un mensaje de Telegram: error desconocido");
    enviar_telegram_texto(MSG_ERROR_INTERNO, chat_id_in);
  }
}

bool hay_internet(double timeout_s) {
  std::string addr = util::probe_addr();
  size_t dos_puntos = addr.rfind(':');
  if (dos_puntos == std::string::npos) return false;
  std::string host = addr.substr(0, dos_puntos);
  std::string puerto = addr.substr(dos_puntos + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* lista = nullptr;
  if (::getaddrinfo(host.c_str(), puerto.c_str(), &hints, &lista) != 0 || !lista) return false;
  bool ok = false;
  for (addrinfo* a = lista; a && !ok; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      // The program's stop ends the wait too.
      pollfd p[2] = {{fd, POLLOUT, 0}, {util::fd_parada(), POLLIN, 0}};
      if (::poll(p, 2, static_cast<int>(timeout_s * 1000)) > 0 && p[0].revents) {
        int err = 0;
        socklen_t len = sizeof(err);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ok = true;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(lista);
  return ok;
}

void bucle_telegram(std::shared_ptr<const conversation::ClienteOpenAI> client, const OpcionesBucle& op) {
  if (!core::ajustes_telegram().telegram_token) return;
  if (!client) {
    util::log("⚠️ Telegram: no hay cliente de OpenAI; el bot no se inicia.");
    return;
  }
  auto dormir = op.dormir ? op.dormir : [](double s) { util::dormir(s); };
  auto seguir = [&] { return !op.continuar || op.continuar(); };
  util::log("📲 Hilo de Telegram iniciado. Puedes hablar con KELO desde tu bot.");

  std::optional<int64_t> offset;
  double retraso_error = op.retraso_inicial_s;
  bool aviso_sin_internet = false;
  auto fallo = [&] {
    dormir(retraso_error);
    retraso_error = std::min(retraso_error * 2, op.retraso_max_s);
  };

  while (seguir()) {
    auto token = core::ajustes_telegram().telegram_token;
    if (!token) {  // Telegram was switched off in the configuration window
      dormir(op.pausa_sin_internet_s);
      continue;
    }
    util::registrar_secreto(*token);
    if (!hay_internet(op.probe_timeout_s)) {
      if (!aviso_sin_internet) {
        util::log("🌐 Sin internet. Telegram en pausa hasta que regrese la conexión...");
        aviso_sin_internet = true;
      }
      dormir(op.pausa_sin_internet_s);
      continue;
    }
    aviso_sin_internet = false;

    util::Campos params = {{"timeout", std::to_string(op.long_poll_s)}};
    if (offset) params.emplace_back("offset", std::to_string(*offset));
    util::HttpOpciones hop;
    hop.timeout_ms = static_cast<long>(op.http_timeout_s * 1000);
    auto r = util::http_get(_url_metodo(*token, "getUpdates"), params, hop);
    if (!r.respondio()) {
      log_red("⚠️ Excepción en polling de Telegram: " + r.error);
      fallo();
      continue;
    }
    if (r.status != 200) {
      log_red("⚠️ Error getUpdates Telegram: " + std::to_string(r.status) + " " + r.body);
      fallo();
      continue;
    }
    std::string error;
    auto updates = _leer_updates(r.body, error);
    if (!updates) {
      log_red("⚠️ Excepción en polling de Telegram: " + error);
      fallo();
      continue;
    }
    retraso_error = op.retraso_inicial_s;
    for (const auto& u : *updates) {
      offset = u.siguiente_offset;
      _procesar_update(u.update, *client);
    }
  }
}

std::optional<std::vector<UpdateRecibido>> _leer_updates(std::string_view cuerpo, std::string& error) {
  auto j = util::parsear_json(cuerpo);
  if (!j.valor || !j.valor->is_object()) {
    error = j.valor ? std::string("la respuesta no es un objeto JSON") : j.error;
    return std::nullopt;
  }
  std::vector<UpdateRecibido> out;
  const auto& v = *j.valor;
  if (!v.contains("result") || !v["result"].is_array()) return out;
  for (const auto& update : v["result"]) {
    if (!update.is_object() || !update.contains("update_id") || !update["update_id"].is_number_integer()) continue;
    const auto id = update["update_id"].get<int64_t>();
    // The largest id cannot be followed by another: confirming it keeps the offset there.
    out.push_back({update, id < std::numeric_limits<int64_t>::max() ? id + 1 : id});
  }
  return out;
}

}  // namespace kelo::telegram
