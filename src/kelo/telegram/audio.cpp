/*
 * Turns a Telegram audio message into Spanish text. transcribir_audio_telegram drives the steps:
 * the file id is taken from the message, the file is downloaded to a private folder, converted to
 * WAV when its extension calls for it, and sent to the transcription client. A format sent as
 * received gets a second try as WAV if the first request fails. Failures mostly come back as an
 * absent path or empty text, with a sentence for the user left in the shared audio error slot,
 * which is cleared at the start of each message.
 */
#include "kelo/telegram/audio.h"

#include <ctime>
#include <fstream>

#include "kelo/conversation/fallos.h"
#include "kelo/core/config.h"
#include "kelo/telegram/envio.h"
#include "kelo/telegram/voz_puente.h"
#include "util/acotado.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/proceso.h"
#include "util/regex.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace kelo::telegram {

// Asks for digits at the source; _numeros_en_transcripcion still goes over the returned text
// afterwards.
const char* const PROMPT_TRANSCRIPCION_TELEGRAM =
    "Transcribe en espanol. Si escuchas numeros o codigos, escribelos como digitos (ej: 'dos mil veintidos' -> "
    "'2022').";

namespace {

constexpr double kTimeoutFfmpegS = 180.0;

// For lines that carry error text from the network, which passes through util::redactar before it
// is logged.
void log_red(const std::string& linea) { util::log(util::redactar(linea)); }

// Absent covers a non-object, a missing key and a value that is not a string, so callers need no
// type checks of their own.
std::optional<std::string> texto_de(const util::json& obj, const char* clave) {
  if (!obj.is_object() || !obj.contains(clave) || !obj[clave].is_string()) return std::nullopt;
  return obj[clave].get<std::string>();
}

// Only letters, digits, "_" and "-" of a file id go into a file name.
std::string id_seguro(const std::string& file_id) {
  // Keeps the last six characters, then replaces the others: "AwAC-9x/Z" gives "C-9x/Z" and
  // finally "C-9x_Z".
  std::string id6 = file_id.size() > 6 ? file_id.substr(file_id.size() - 6) : file_id;
  for (char& c : id6) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  return id6;
}

// Judged by the extension alone, in any letter case; other formats are first sent as they are.
bool necesita_conversion(const fs::path& ruta) {
  std::string ext = util::minusculas(ruta.extension().string());
  return ext == ".ogg" || ext == ".opus" || ext == ".oga";
}

// Errors are swallowed through ec, so a missing file is no problem and the cleanup destructor can
// call this.
void borrar(const std::optional<fs::path>& ruta) {
  if (!ruta) return;
  std::error_code ec;
  fs::remove(*ruta, ec);
}

}  // namespace

fs::path get_ruta_audio_telegram() {
  fs::path p = util::BASE_DIR() / "telegram_audio";
  std::error_code ec;
  util::crear_carpeta_privada(p, ec);
  return p;
}

// Compares the whole type, so one with parameters such as "audio/ogg; codecs=opus" gives "", and
// the caller falls back to its default.
std::string _ext_from_mime(const std::optional<std::string>& mime) {
  if (!mime) return "";
  std::string m = util::minusculas(*mime);
  if (m == "audio/mpeg" || m == "audio/mp3") return ".mp3";
  if (m == "audio/wav" || m == "audio/x-wav") return ".wav";
  if (m == "audio/mp4" || m == "audio/m4a") return ".m4a";
  if (m == "audio/ogg" || m == "audio/opus" || m == "audio/x-opus+ogg") return ".ogg";
  return "";
}

// A voice note or audio file needs only a non-empty id, and its type may be absent. A document
// must also declare an "audio/" type, because it could be any kind of file.
std::pair<std::optional<std::string>, std::optional<std::string>> _extraer_file_id_audio(const util::json& msg) {
  for (const char* clave : {"voice", "audio"}) {
    if (msg.contains(clave) && msg[clave].is_object()) {
      auto id = texto_de(msg[clave], "file_id");
      if (id && !id->empty()) return {id, texto_de(msg[clave], "mime_type")};
    }
  }
  if (msg.contains("document") && msg["document"].is_object()) {
    auto id = texto_de(msg["document"], "file_id");
    auto mime = texto_de(msg["document"], "mime_type");
    if (id && !id->empty() && mime) {
      std::string m = util::minusculas(*mime);
      if (util::empieza_con(m, "audio/")) return {id, m};
    }
  }
  return {std::nullopt, std::nullopt};
}

// Looser than _extraer_file_id_audio: a non-null voice or audio entry counts even without a usable
// id. Such a message is treated as audio, and the download then returns absent.
bool _es_mensaje_audio(const util::json& msg) {
  if (!msg.is_object()) return false;
  if (msg.contains("voice") && !msg["voice"].is_null()) return true;
  if (msg.contains("audio") && !msg["audio"].is_null()) return true;
  if (msg.contains("document") && msg["document"].is_object()) {
    auto mime = texto_de(msg["document"], "mime_type");
    return mime && util::empieza_con(util::minusculas(*mime), "audio/");
  }
  return false;
}

// Only a file over the size limit leaves a sentence in the error slot; other failures are logged
// and just return absent.
std::optional<fs::path> _descargar_audio_telegram(const util::json& msg) {
  if (!core::ajustes_telegram().telegram_token) return std::nullopt;
  auto [file_id, mime] = _extraer_file_id_audio(msg);
  if (!file_id) return std::nullopt;

  FalloArchivo fallo;
  auto archivo = _obtener_archivo(*file_id, fallo);
  if (!archivo) {
    if (fallo.grande) {
      log_red("⚠️ Audio de Telegram no descargado: " + fallo.error);
      _set_telegram_audio_error(_msg_archivo_grande());
    } else {
      log_red("⚠️ Error en getFile (audio) de Telegram: " + fallo.error);
    }
    return std::nullopt;
  }
  const std::string& file_path = archivo->file_path;
  // The extension comes from the server's path, then from the media type, then defaults to .ogg.
  // It matters beyond the name, since necesita_conversion decides by it: "voice/file_12.oga" keeps
  // ".oga" and will be converted.
  std::string ext = util::minusculas(fs::path(file_path).extension().string());
  // An extension that is not a plain short word cannot go into a file name.
  if (!ext.empty() && !util::re::fullmatch(R"(\.[a-z0-9]{1,8})", ext)) ext.clear();
  if (ext.empty()) ext = _ext_from_mime(mime);
  if (ext.empty()) ext = ".ogg";

  fs::path destino =
      get_ruta_audio_telegram() / ("tg_audio_" + std::to_string(std::time(nullptr)) + "_" + id_seguro(*file_id) + ext);
  // Streamed to the file as it arrives, never more than the limit.
  if (!_descargar_a_archivo(file_path, destino, fallo)) {
    if (fallo.grande) {
      log_red("⚠️ Audio de Telegram no descargado: " + fallo.error);
      _set_telegram_audio_error(_msg_archivo_grande());
    } else {
      log_red("⚠️ Error descargando audio de Telegram: " + fallo.error);
    }
    return std::nullopt;
  }
  return destino;
}

// Returns absent when ffmpeg is missing, cannot start, fails, runs out of time or leaves no
// regular file. The caller owns the returned file and must delete it.
std::optional<fs::path> _convertir_audio_a_wav(const fs::path& ruta_audio) {
  auto ffmpeg = util::_buscar_ffmpeg();
  if (!ffmpeg) return std::nullopt;
  // The "_conv" suffix keeps the output apart from the input even when the input is already a
  // .wav, so ffmpeg never reads and writes the same file.
  fs::path salida = ruta_audio.parent_path() / (ruta_audio.stem().string() + "_conv.wav");
  // ffmpeg would write through whatever stands at the name.
  borrar(salida);
  util::OpcionesProceso op;
  op.capturar = true;
  op.ventana_oculta = true;
  op.timeout_s = kTimeoutFfmpegS;
  auto r = util::ejecutar_proceso(
      {ffmpeg->string(), "-y", "-i", ruta_audio.string(), "-ar", "16000", "-ac", "1", salida.string()}, op);
  if (!r.inicio) {
    util::log("⚠️ Error ejecutando ffmpeg: " + r.error);
    return std::nullopt;
  }
  // A run cut short by shutdown also ends here and is logged as an interruption, not as a bad
  // file. Either way the partial output is removed.
  if (r.codigo != 0 || r.agotado) {
    if (util::parada_pedida())
      util::log("🛑 Conversión del audio de Telegram interrumpida: KELO se está cerrando.");
    else
      util::log("⚠️ ffmpeg no pudo convertir el audio de Telegram.");
    borrar(salida);
    return std::nullopt;
  }
  std::error_code ec;
  // symlink_status does not follow links, so a link standing at the output name is rejected
  // instead of being taken for the result.
  if (!fs::is_regular_file(fs::symlink_status(salida, ec))) {
    borrar(salida);
    return std::nullopt;
  }
  fs::permissions(salida, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  return salida;
}

std::string transcribir_audio_telegram(const util::json& msg, const conversation::ClienteOpenAI& client) {
  _set_telegram_audio_error(std::nullopt);
  auto descargado = _descargar_audio_telegram(msg);
  if (!descargado) return "";

  // Declared before limpieza, which refers to it: locals are destroyed in reverse order, so the
  // cleanup runs while both paths still exist. Being a reference, it also sees a WAV assigned
  // later.
  std::optional<fs::path> wav;
  // The received and converted files go in every case, a failure thrown on included.
  struct Limpieza {
    std::optional<fs::path>& a;
    std::optional<fs::path>& b;
    ~Limpieza() {
      borrar(a);
      borrar(b);
    }
  } limpieza{descargado, wav};
  // Shared by both attempts, so their text is cleaned the same way: controls removed, length cut,
  // blanks trimmed, then numbers rewritten.
  auto pedir = [&](const fs::path& archivo) {
    std::string t = client.transcribir(archivo, "gpt-4o-transcribe", "es", 0.0, PROMPT_TRANSCRIPCION_TELEGRAM);
    // What was heard goes on as a typed line would: without control characters, 64 KiB at most.
    return _numeros_en_transcripcion(util::trim(util::cortar_utf8(util::quitar_controles(t), util::MAX_TEXTO_ENTRADA)));
  };

  fs::path a_transcribir = *descargado;
  if (necesita_conversion(*descargado)) {
    wav = _convertir_audio_a_wav(*descargado);
    if (!wav) {
      // During shutdown no reason is stored, since the interrupted conversion says nothing about
      // the file. Otherwise the sentence depends on whether ffmpeg can be found.
      if (!util::parada_pedida())
        _set_telegram_audio_error(std::string(util::_buscar_ffmpeg() ? MSG_NOTA_NO_CONVERTIDA : MSG_FALTA_FFMPEG));
      return "";
    }
    a_transcribir = *wav;
  }

  std::string texto;
  try {
    texto = pedir(a_transcribir);
    if (!texto.empty())
      util::log("🎙️ Telegram audio transcrito: " + texto);
    else
      util::log("⚠️ No se entendió el audio de Telegram.");
  } catch (const std::exception& e) {
    log_red(std::string("⚠️ Error transcribiendo audio de Telegram: ") + e.what());
    // Another format cannot mend a rejected key, a lack of credit or of connection.
    if (conversation::fallo_con_frase_propia(e)) throw;
    texto.clear();
    // A file converted before the first attempt is not converted again; the same WAV is simply
    // sent once more.
    if (!wav) wav = _convertir_audio_a_wav(*descargado);
    if (wav) {
      try {
        texto = pedir(*wav);
        if (!texto.empty())
          util::log("🎙️ Telegram audio transcrito (wav): " + texto);
        else
          util::log("⚠️ No se entendió el audio de Telegram (wav).");
      } catch (const std::exception& e2) {
        log_red(std::string("⚠️ Error transcribiendo audio convertido: ") + e2.what());
        // The same rule as for the first attempt; limpieza still deletes both files as the
        // exception leaves.
        if (conversation::fallo_con_frase_propia(e2)) throw;
        texto.clear();
        _set_telegram_audio_error(std::string(MSG_AUDIO_MP3_WAV));
      }
    } else {
      _set_telegram_audio_error(std::string(MSG_AUDIO_MP3_WAV));
    }
  }
  // Empty text with no stored reason can also mean that the request worked but nothing was
  // understood.
  return texto;
}

}  // namespace kelo::telegram
