#include "kelo/telegram/bucle.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "kelo/conversation/fallos.h"
#include "kelo/core/capacidades/documentos_respuesta.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/memoria_diferida.h"
#include "kelo/core/pasos.h"
#include "kelo/respuesta/servicio.h"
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

// The shortest time between the starts of two polls.
constexpr double kIntervaloMinimoPollS = 1.0;

// For lines that may quote a request URL, since Telegram's URLs contain the bot token.
void log_red(const std::string& linea) { util::log(util::redactar(linea)); }

void enviar_respuesta(const std::string& r, const std::string& chat, const conversation::ClienteOpenAI& client) {
  enviar_telegram_texto(r, chat);
  enviar_telegram_audio_desde_texto(r, &client, chat);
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
    // Counts entries looked at, not images sent, so one without a file still uses up one of the
    // three places.
    if (n++ >= 3) break;
    // A missing or non-text name becomes empty and is refused by the check below, as is
    // "../a.jpg", whose file name "a.jpg" differs from the whole path.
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

// One Telegram request: the text, the chat it came from and the client.
struct Mensaje {
  core::Solicitud p;
  // The chat and the client are references, so a Mensaje must not outlive the call that built it.
  const std::string& chat;
  const conversation::ClienteOpenAI& client;
};

// A step's reply, when it gave one, is sent to the chat and ends the message.
bool responder(const Mensaje& m, const core::Respuesta& r) {
  // No reply means the step did not take the message, and the chain moves on.
  if (!r) return false;
  enviar_respuesta(*r, m.chat, m.client);
  return true;
}

// Music: continuing resumes the other players at once; nothing else follows the reply.
bool musica_telegram(const Mensaje& m) {
  auto r = core::paso_musica(m.p);
  if (!r) return false;
  // Done before the reply is looked at, so the players resume even when the action has no sentence
  // to send.
  if (r->accion == core::AccionMusica::continuar) core::otros_reproductores()->reanudar_musica_externa();
  return responder(m, r->respuesta);
}

// The answer from the documents, else the general model or the web, with its images;
// always takes the request.
bool contestar(const Mensaje& m) {
  const std::string& texto = m.p.texto;
  auto [limpio, crear, imprimir] = core::documentos_respuesta()->procesar_comandos_documento(texto);

  // Always the documents first, searched with the cleaned text, as the spoken "docs" mode.
  std::string respuesta = respuesta::responder({limpio, limpio, core::MODO_DOCS, "Telegram"}, m.client).texto;

  core::anotar_en_historiales(texto, respuesta);
  // Runs once this message's chain has let historial_lock go; the next message waits for it.
  core::ActualizacionMemoria act(texto, respuesta);
  enviar_respuesta(core::respuesta_con_documento(respuesta, crear, imprimir), m.chat, m.client);
  act.lanzar();
  enviar_imagenes_relacionadas(texto, m.chat);
  return true;
}

using PasoTelegram = bool (*)(const Mensaje&);

// The steps this chain runs itself; every other name of its order is a skill.
const core::PasoCadena<PasoTelegram> PASOS_PROPIOS[] = {
    {"aviso_local", [](const Mensaje& m) { return responder(m, manejar_aviso_local_telegram(m.p.texto, m.chat)); }},
    {"envio_archivo", [](const Mensaje& m) { return responder(m, manejar_envio_archivo(m.p.texto, m.chat)); }},
    {"musica", musica_telegram},
    {"respuesta", contestar},
};

// Runs the named step; true when it took the message and sent its reply.
bool ejecutar_paso(const std::string& nombre, const Mensaje& m) {
  for (const auto& p : PASOS_PROPIOS)
    if (nombre == p.nombre) return p.ejecutar(m);
  const core::Habilidad* h = core::habilidad_para(nombre, core::Canal::telegram);
  return h && responder(m, core::usar_habilidad(*h, m.p));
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

  auto lk = core::tomar_historial_al_dia();
  Mensaje m{core::solicitud_de(texto_original, chat_id_in), chat_id_in, client};
  // Run under historial_lock; the first step that takes the message sends its reply.
  for (const auto& nombre : core::orden_cadena(core::Canal::telegram))
    if (ejecutar_paso(nombre, m)) return;
}

}  // namespace

std::vector<std::string> pasos_cadena_telegram() { return core::orden_cadena(core::Canal::telegram); }

// Ids become text because the allowed list is looked up by string: the number -100 gives "-100".
// An empty result means that no usable id was found.
std::string _chat_id_de(const util::json& msg) {
  if (!msg.is_object() || !msg.contains("chat") || !msg["chat"].is_object() || !msg["chat"].contains("id")) return "";
  const auto& id = msg["chat"]["id"];
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  if (id.is_number()) return util::dump_python(id);
  if (id.is_string()) return id.get<std::string>();
  return "";
}

// An edited message is handled like a new one, so editing a text runs its order again. Other kinds
// of update are ignored.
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
  // An empty list allows nobody, rather than everybody.
  if (aj.telegram_allowed_chat_ids.empty() || !aj.telegram_allowed_chat_ids.count(chat_id_in)) {
    util::log("🔒 Telegram: chat no autorizado (" + chat_id_in + ").");
    // The refused chat's id is still handed to the settings, but its message is not processed or
    // answered.
    if (!chat_id_in.empty()) core::actualizar_chat_id_telegram(chat_id_in);
    return;
  }
  try {
    manejar_mensaje(*msg, chat_id_in, client);
  } catch (const std::exception& e) {
    log_red(std::string("⚠️ Error atendiendo un mensaje de Telegram: ") + e.what());
    // Picks a sentence that fits the failure, with the internal error message as the fallback; the
    // technical detail stays in the log.
    enviar_telegram_texto(conversation::aviso_de_fallo(e, MSG_ERROR_INTERNO).frase, chat_id_in);
  } catch (...) {
    util::log("⚠️ Error atendiendo un mensaje de Telegram: error desconocido");
    enviar_telegram_texto(MSG_ERROR_INTERNO, chat_id_in);
  }
}

// Tests the connection with a bare TCP connect, sending no data. The timeout applies to each
// address in turn, not to the name lookup: three silent addresses at 2 s each take up to 6 s.
bool hay_internet(double timeout_s) {
  std::string addr = util::probe_addr();
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:443" gives
  // host "::1", once the brackets are removed, and port "443".
  size_t dos_puntos = addr.rfind(':');
  if (dos_puntos == std::string::npos) return false;
  std::string host = addr.substr(0, dos_puntos);
  std::string puerto = addr.substr(dos_puntos + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be a number; service names are refused without a lookup.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* lista = nullptr;
  if (::getaddrinfo(host.c_str(), puerto.c_str(), &hints, &lista) != 0 || !lista) return false;
  bool ok = false;
  for (addrinfo* a = lista; a && !ok; a = a->ai_next) {
    // Non-blocking, so that connect returns at once and the wait can be bounded by poll.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      // The program's stop ends the wait too.
      pollfd p[2] = {{fd, POLLOUT, 0}, {util::fd_parada(), POLLIN, 0}};
      // If only the stop descriptor woke the poll, the first entry has no events and the address
      // counts as failed.
      if (::poll(p, 2, static_cast<int>(timeout_s * 1000)) > 0 && p[0].revents) {
        // A refused connection also wakes the poll, so only a zero SO_ERROR proves that the
        // connection was made.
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
  // What the loop slept since the last poll began counts as time gone by, beside the
  // clock: a poll never follows the one before within kIntervaloMinimoPollS when that one
  // brought no new message (a reply at once with nothing in it, a failure), so the loop
  // never spins; after new messages the next poll goes at once, so the user's next
  // message is not kept waiting.
  double dormido_desde_poll = 0;
  std::optional<std::chrono::steady_clock::time_point> ultimo_poll;
  bool trajo_mensajes = false;
  auto dormir_real = op.dormir ? op.dormir : [](double s) { util::dormir(s); };
  auto dormir = [&](double s) {
    dormido_desde_poll += s;
    dormir_real(s);
  };
  auto espaciar_poll = [&] {
    if (ultimo_poll && !std::exchange(trajo_mensajes, false)) {
      const double pasado =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - *ultimo_poll).count() + dormido_desde_poll;
      if (pasado < kIntervaloMinimoPollS && util::dormir_o_parar(kIntervaloMinimoPollS - pasado)) return false;
    }
    ultimo_poll = std::chrono::steady_clock::now();
    dormido_desde_poll = 0;
    return true;
  };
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
    if (!espaciar_poll()) return;  // the program is stopping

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
    auto lote = _leer_updates(r.body, error, offset);
    if (!lote) {
      log_red("⚠️ Excepción en polling de Telegram: " + error);
      fallo();
      continue;
    }
    if (lote->sin_id > 0)
      util::log("⚠️ Telegram: se omitieron actualizaciones sin update_id numérico (" +
                std::to_string(lote->sin_id) + ").");
    if (lote->updates.empty() && lote->sin_id + lote->repetidas > 0) {
      // A service that answers at once with nothing new would otherwise be polled
      // without a pause.
      if (lote->offset) offset = lote->offset;
      util::log("⚠️ Excepción en polling de Telegram: la respuesta no trae ninguna actualización nueva");
      fallo();
      continue;
    }
    retraso_error = op.retraso_inicial_s;
    trajo_mensajes = !lote->updates.empty();
    for (const auto& u : lote->updates) {
      offset = u.siguiente_offset;
      _procesar_update(u.update, *client);
    }
    if (lote->offset) offset = lote->offset;
  }
}

// Returns the new updates in the order received, with the offset to ask for next. When it returns
// nothing, the error text has been filled in.
std::optional<LoteUpdates> _leer_updates(std::string_view cuerpo, std::string& error, std::optional<int64_t> offset) {
  auto j = util::parsear_json(cuerpo);
  if (!j.valor || !j.valor->is_object()) {
    error = j.valor ? std::string("la respuesta no es un objeto JSON") : j.error;
    return std::nullopt;
  }
  const auto& v = *j.valor;
  if (!v.contains("ok") || v["ok"] != true) {
    error = "Telegram respondió sin \"ok\": true";
    // A body with ok false, error_code 409 and description "Conflict" adds " (409): Conflict" to
    // the sentence.
    if (v.contains("error_code") && v["error_code"].is_number_integer())
      error += " (" + std::to_string(v["error_code"].get<int64_t>()) + ")";
    if (v.contains("description") && v["description"].is_string()) error += ": " + v["description"].get<std::string>();
    return std::nullopt;
  }
  if (!v.contains("result") || !v["result"].is_array()) {
    error = "la respuesta no trae la lista \"result\"";
    return std::nullopt;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The largest id cannot be followed by another: confirming it keeps the offset there.
  auto despues = [](int64_t id) { return id < kMax ? id + 1 : id; };
  // Without an offset the smallest integer is used, so no id counts as already confirmed.
  const int64_t confirmado = offset.value_or(std::numeric_limits<int64_t>::min());
  LoteUpdates lote;
  lote.offset = offset;
  std::set<int64_t> vistas;
  for (const auto& update : v["result"]) {
    if (!update.is_object() || !update.contains("update_id") || !update["update_id"].is_number_integer()) {
      // Updates are numbered one after another, so this one took the next number.
      ++lote.sin_id;
      // Keeps an entry without an id from being fetched forever. With no offset known yet there is
      // nothing to advance.
      if (lote.offset) lote.offset = despues(*lote.offset);
      continue;
    }
    const auto id = update["update_id"].get<int64_t>();
    // With offset 10 and ids 9, 10, 10, 12, the 9 and the second 10 count as repeated, 10 and 12
    // are kept, and the offset ends at 13.
    if (id < confirmado || !vistas.insert(id).second) {
      ++lote.repetidas;
      continue;
    }
    lote.updates.push_back({update, despues(id)});
    // The maximum keeps the offset from moving back when ids arrive out of order.
    lote.offset = std::max(lote.offset.value_or(despues(id)), despues(id));
  }
  return lote;
}

}  // namespace kelo::telegram
