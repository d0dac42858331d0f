#include "audio_y_volumen/voz.h"

#include <utf8proc.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "audio_y_volumen/codigos.h"
#include "audio_y_volumen/voz_local.h"
#include "kelo/core/servicios.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::audio_y_volumen {

std::atomic<ReproduccionPtr> playback_object;

namespace {

namespace fs = std::filesystem;

const char* const kDigitos[] = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};

// Value of a decimal digit of any script: the digits of one script are a run of code
// points from 0 to 9 (some blocks hold several runs back to back).
int _valor_digito(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
  char32_t inicio = cp;
  while (inicio > 0 && utf8proc_category(static_cast<utf8proc_int32_t>(inicio - 1)) == UTF8PROC_CATEGORY_ND) --inicio;
  return static_cast<int>((cp - inicio) % 10);
}

// The number rule: digit by digit when it starts with 0 or has 7 digits or more.
std::string _formatear_numero(const std::string& numero) {
  std::u32string cps = util::a_u32(numero);
  if (!cps.empty() && cps[0] != U'0' && cps.size() < 7) return numero;
  std::string out;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (i) out += ", ";
    out += kDigitos[_valor_digito(cps[i])];
  }
  return out;
}

const util::Regex& _re_decimal() {
  static const util::Regex re(R"((\d)\.(\d))");
  return re;
}
const util::Regex& _re_numero_solo() {
  static const util::Regex re(R"(\d{3,12})");
  return re;
}
const util::Regex& _re_codigo() {
  static const util::Regex re(std::string(R"(\b()") + PALABRAS_CODIGO + R"()\b\s*[:\-]?\s*(\d{3,12}))",
                              util::Regex::IGNORECASE);
  return re;
}

// One speech start at a time: writing the file, loading it, stopping the voice still
// playing and publishing the new handle happen as one step.
std::mutex g_inicio;
// The voice playing now (whoever cleared playback_object in the meantime).
std::weak_ptr<Reproduccion> g_sonando;

void _escribir_salida(const std::string& bytes) {
  fs::path destino(AUDIO_SALIDA);
  fs::path tmp = destino;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("No se pudo escribir " + tmp.string());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) throw std::runtime_error("No se pudo escribir " + tmp.string());
  }
  fs::rename(tmp, destino);
}

// Loads kelo_output.wav, stops the voice still playing, publishes the new handle and
// starts it, unless `cancelado` says otherwise once the handle is visible (a canceller
// that looks at the handle after setting its signal then finds it and stops it).
void _reproducir_salida(const std::function<bool()>& cancelado) {
  AudioPcm audio = cargar_wav(AUDIO_SALIDA);
  ReproduccionPtr nueva = preparar_reproduccion(std::move(audio));
  if (auto anterior = g_sonando.lock()) anterior->detener();
  g_sonando = nueva;
  playback_object.store(nueva);
  // The program's stop cuts the held playback after raising its request: either it finds
  // this handle, or this check sees the request.
  if ((cancelado && cancelado()) || util::parada_pedida()) {
    nueva->detener();
    return;
  }
  try {
    nueva->iniciar();
  } catch (...) {
    nueva->detener();
    _limpiar_playback(nueva);
    throw;
  }
}

// True while the speech service is out and the local voice speaks: the console says so
// once per outage.
std::atomic<bool> g_voz_local_en_uso{false};

// The WAV of the adjusted text: from the service; during an outage (no connection,
// time-out, 5xx, 429), from the local voice. Any other failure, or a local voice that
// cannot speak either, is the service's failure as before.
std::string _generar_voz(const std::string& ajustado, const conversation::ClienteOpenAI& client) {
  try {
    std::string wav = client.sintetizar_voz(ajustado, TTS_MODELO, TTS_VOZ, TTS_FORMATO);
    g_voz_local_en_uso = false;
    return wav;
  } catch (const std::exception& e) {
    if (!_falla_de_servicio(e)) throw;
    std::exception_ptr fallo = std::current_exception();
    std::string wav;
    try {
      wav = wav_de_pcm(sintetizar_voz_local(ajustado));
    } catch (const std::exception& local) {
      util::log(std::string("⚠️ La voz local tampoco está disponible: ") + local.what());
      std::rethrow_exception(fallo);
    }
    if (!g_voz_local_en_uso.exchange(true))
      util::log(std::string("⚠️ Servicio de voz no disponible, KELO habla con la voz local: ") + e.what());
    return wav;
  }
}

}  // namespace

std::string normalizar_texto_para_voz(const std::string& texto) {
  if (texto.empty()) return texto;
  std::string t = _re_decimal().sub(R"(\1 punto \2)", texto);
  std::string solo = util::trim(t);
  if (_re_numero_solo().fullmatch(solo)) return _formatear_numero(solo);
  return _re_codigo().sub([](const util::Match& m) { return m.group(1) + " numero " + _formatear_numero(m.group(2)); },
                          t);
}

void _limpiar_playback(const ReproduccionPtr& h) {
  ReproduccionPtr esperado = h;
  playback_object.compare_exchange_strong(esperado, nullptr);
}

bool _reproducir_respuesta_tts(const std::string& wav, const std::function<bool()>& cancelado) {
  std::lock_guard<std::mutex> lk(g_inicio);
  _escribir_salida(wav);
  if (cancelado && cancelado()) return false;
  util::log("🔊 Reproduciendo respuesta de KELO en la computadora...");
  _reproducir_salida(cancelado);
  return true;
}

void hablar(const std::string& texto, const conversation::ClienteOpenAI& client) {
  util::log("🎧 KELO generando su voz (PC)...");
  std::string ajustado = normalizar_texto_para_voz(texto);
  std::string wav = _generar_voz(ajustado, client);
  _reproducir_respuesta_tts(wav);
}

bool HiloVoz::vivo() const { return !fin_.is_set(); }
void HiloVoz::unir() const { fin_.wait(); }
void HiloVoz::terminar() { fin_.set(); }

std::shared_ptr<HiloVoz> hablar_async(const std::string& texto,
                                      std::shared_ptr<const conversation::ClienteOpenAI> client,
                                      std::shared_ptr<util::Evento> cancel_event) {
  auto hilo = std::make_shared<HiloVoz>();
  auto cancelado = [cancel_event] { return cancel_event && cancel_event->is_set(); };
  auto trabajo = [hilo, texto, client, cancel_event, cancelado] {
    struct AlSalir {
      HiloVoz& h;
      ~AlSalir() { h.terminar(); }
    } al_salir{*hilo};
    if (cancelado()) return;
    util::log("🎧 KELO generando su voz (PC)...");
    std::string ajustado = normalizar_texto_para_voz(texto);
    std::string wav;
    try {
      if (!client) throw std::runtime_error("cliente de OpenAI no disponible");
      wav = _generar_voz(ajustado, *client);
    } catch (const std::exception& e) {
      util::log(std::string("❌ Error al generar audio: ") + e.what());
      return;
    }
    if (cancelado()) return;  // the audio is discarded, the file is not written
    try {
      _reproducir_respuesta_tts(wav, cancelado);
    } catch (const std::exception& e) {
      util::log(std::string("❌ Error al reproducir audio: ") + e.what());
    }
  };
  if (!core::lanzar_hilo("voz", [trabajo = std::move(trabajo)](std::stop_token) { trabajo(); })) hilo->terminar();
  return hilo;
}

bool detener_audio_si_hablando() {
  ReproduccionPtr h = playback_object.load();
  if (!h) return false;
  bool detenida = false;
  try {
    // Two threads may stop the same voice at once (a button and the speech wait): the
    // one that cut it says so.
    if (h->reproduciendo() && h->detener()) {
      detenida = true;
      util::log("🛑 Voz de KELO detenida por botón.");
    }
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al detener audio: ") + e.what());
  }
  _limpiar_playback(h);
  return detenida;
}

void esperar_fin_audio() {
  ReproduccionPtr h = playback_object.load();
  if (!h) return;
  try {
    h->esperar();
  } catch (const std::exception& e) {
    util::log(std::string("[AUDIO] Error esperando el fin de la reproducción: ") + e.what());
  }
  _limpiar_playback(h);
}

bool audio_reproduciendo() {
  ReproduccionPtr h = playback_object.load();
  try {
    return h && h->reproduciendo();
  } catch (...) {
    return false;
  }
}

}  // namespace kelo::audio_y_volumen
