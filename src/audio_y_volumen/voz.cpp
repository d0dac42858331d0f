#include "audio_y_volumen/voz.h"

#include <unistd.h>
#include <utf8proc.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_y_volumen/codigos.h"
#include "audio_y_volumen/voz_local.h"
#include "util/archivo_privado.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/regex.h"
#include "util/servicios.h"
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

// kelo_output.wav.tmp as a new private file: a link planted at the name is taken away,
// never written through; the rename over kelo_output.wav replaces a link there too.
void _escribir_salida(const std::string& bytes) {
  fs::path destino(AUDIO_SALIDA);
  fs::path tmp = destino;
  tmp += ".tmp";
  util::ArchivoPrivado f;
  std::string e = f.crear(tmp);
  if (e.empty()) e = f.escribir(bytes);
  if (e.empty()) e = f.cerrar();
  if (!e.empty()) {
    f.descartar();
    throw std::runtime_error("No se pudo escribir " + tmp.string() + ": " + e);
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

// A failure of our side of the speech (the file, the device), told apart from the
// service's.
class FalloReproduccion : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

uint32_t le32(const std::string& b, size_t i) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[i])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t i) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8);
}

// Receives the service's streamed WAV: the bytes go to kelo_output.wav.tmp as they come,
// renamed over kelo_output.wav once all have arrived, and the samples play from the
// first ones on. Abandoned (a cancel, a stop of the voice, a failure), the playback stops
// and the partial file goes; kelo_output.wav stays as it was.
class VozEnFlujo {
 public:
  explicit VozEnFlujo(std::function<bool()> cancelado) : cancelado_(std::move(cancelado)) {
    tmp_ = fs::path(AUDIO_SALIDA);
    tmp_ += ".tmp";
  }
  ~VozEnFlujo() { abandonar(); }
  VozEnFlujo(const VozEnFlujo&) = delete;
  VozEnFlujo& operator=(const VozEnFlujo&) = delete;

  // A piece of the answer; false to abandon the transfer. Never throws (it runs inside
  // the HTTP library): a failure is kept for fallo().
  bool trozo(std::string_view b) {
    if (debe_parar()) return false;
    try {
      if (!archivo_.abierto()) {
        if (std::string e = archivo_.crear(tmp_); !e.empty()) throw FalloReproduccion(e);
      }
      // Past the limit the rest is not taken: what came plays, the stream ends here.
      const bool al_limite = acotar(b);
      if (std::string e = archivo_.escribir(b); !e.empty()) throw FalloReproduccion(e);
      recibidos_ += b.size();
      if (!cabecera_) {
        inicio_.append(b);
        cabecera_ = _leer_cabecera_wav(inicio_);
        if (!cabecera_) return true;
        std::string resto = inicio_.substr(std::min(cabecera_->inicio_datos, inicio_.size()));
        inicio_.clear();
        if (!empezar()) return false;
        agregar(resto);
      } else {
        agregar(b);
      }
      return !al_limite;
    } catch (...) {
      fallo_ = std::current_exception();
      return false;
    }
  }

  // Whether the transfer should be given up: a cancel, or the voice stopped by someone.
  bool debe_parar() const {
    if (cancelado_ && cancelado_()) return true;
    return sonido_ && !sonido_->reproduciendo();
  }

  std::exception_ptr fallo() const { return fallo_; }
  // The stream reached its limit and was cut there.
  bool cortada() const { return cortada_; }

  // Every byte arrived (or all up to the limit): the playback plays to its end, the file
  // takes its name.
  void terminar() {
    if (!cabecera_) throw std::runtime_error("la respuesta de voz no trae audio");
    if (sonido_) sonido_->cerrar_entrada();
    if (std::string e = archivo_.cerrar(); !e.empty()) throw FalloReproduccion(e);
    std::error_code ec;
    fs::rename(tmp_, AUDIO_SALIDA, ec);
    if (ec) throw FalloReproduccion("No se pudo escribir " + std::string(AUDIO_SALIDA) + ": " + ec.message());
    terminado_ = true;
  }

  void abandonar() {
    if (terminado_) return;
    terminado_ = true;
    if (sonido_) {
      sonido_->detener();
      _limpiar_playback(sonido_);
    }
    archivo_.descartar();
    std::error_code ec;
    fs::remove(tmp_, ec);
  }

 private:
  // The first samples are there: the playback line, the voice still playing stops, this
  // one starts. False when cancelled meanwhile.
  bool empezar() {
    std::lock_guard<std::mutex> lk(g_inicio);
    if (debe_parar()) return false;
    util::log("🔊 Reproduciendo respuesta de KELO en la computadora...");
    ReproduccionEnFlujoPtr nueva;
    try {
      nueva = preparar_reproduccion_en_flujo(cabecera_->frecuencia, cabecera_->canales);
    } catch (const std::exception& e) {
      throw FalloReproduccion(e.what());
    }
    if (auto anterior = g_sonando.lock()) anterior->detener();
    g_sonando = nueva;
    playback_object.store(nueva);
    sonido_ = nueva;
    // The program's stop cuts the held playback after raising its request: either it
    // finds this handle, or this check sees the request.
    if ((cancelado_ && cancelado_()) || util::parada_pedida()) return false;
    try {
      nueva->iniciar();
    } catch (const std::exception& e) {
      throw FalloReproduccion(e.what());
    }
    return true;
  }

  void agregar(std::string_view b) {
    if (b.empty()) return;
    std::string bytes = impar_ + std::string(b);
    impar_.clear();
    if (bytes.size() % 2) {
      impar_ = bytes.back();
      bytes.pop_back();
    }
    std::vector<int16_t> muestras(bytes.size() / 2);
    for (size_t i = 0; i < muestras.size(); ++i) muestras[i] = static_cast<int16_t>(le16(bytes, 2 * i));
    sonido_->agregar(muestras.data(), muestras.size());
  }

  // Shortens `b` to what the limits still take (MAX_VOZ_BYTES in all, MAX_VOZ_SEGUNDOS of
  // audio once the header says its format); true when the limit is reached with it.
  bool acotar(std::string_view& b) {
    uint64_t limite = MAX_VOZ_BYTES;
    if (cabecera_) {
      const uint64_t por_segundo =
          static_cast<uint64_t>(cabecera_->frecuencia) * static_cast<uint64_t>(cabecera_->canales) * 2;
      limite = std::min<uint64_t>(limite, cabecera_->inicio_datos + por_segundo * MAX_VOZ_SEGUNDOS);
    }
    if (recibidos_ + b.size() < limite) return false;
    b = b.substr(0, static_cast<size_t>(limite - std::min(limite, recibidos_)));
    if (!cortada_) {
      cortada_ = true;
      util::log("⚠️ La voz de KELO se cortó: supera el máximo de " + std::to_string(MAX_VOZ_SEGUNDOS / 60) +
                " minutos de audio o " + std::to_string(MAX_VOZ_BYTES >> 20) + " MB.");
    }
    return true;
  }

  std::function<bool()> cancelado_;
  fs::path tmp_;
  util::ArchivoPrivado archivo_;
  uint64_t recibidos_ = 0;
  bool cortada_ = false;
  std::string inicio_;  // the bytes until the header is complete
  std::optional<CabeceraWav> cabecera_;
  std::string impar_;  // the first byte of a sample cut between two pieces
  ReproduccionEnFlujoPtr sonido_;
  std::exception_ptr fallo_;
  bool terminado_ = false;
};

// Asks for the speech as a stream and plays it as it comes. False when cancelled (or the
// voice was stopped) before the end; a failure of the service, also half-way, throws.
bool _hablar_en_flujo(const std::string& ajustado, const openai::ClienteOpenAI& client,
                      const std::function<bool()>& cancelado) {
  VozEnFlujo voz(cancelado);
  bool completo = client.sintetizar_voz_en_flujo(
      ajustado, TTS_MODELO, TTS_VOZ, TTS_FORMATO, [&voz](std::string_view b) { return voz.trozo(b); },
      [&voz] { return voz.debe_parar(); });
  if (auto f = voz.fallo()) std::rethrow_exception(f);
  if (!completo && !voz.cortada()) return false;
  voz.terminar();
  return true;
}

// Speaks the adjusted text: streamed from the service; during an outage (no connection,
// time-out, 5xx, 429, also when the stream breaks half-way), with the local voice, which
// is generated whole. Any other failure, or a local voice that cannot speak either, is
// the service's failure as before. False when cancelled.
// With `local_si_rechaza` any refusal of the service (a rejected key too) is spoken locally.
bool _hablar_texto(const std::string& ajustado, const openai::ClienteOpenAI& client,
                   const std::function<bool()>& cancelado, bool local_si_rechaza = false) {
  try {
    bool dicho = _hablar_en_flujo(ajustado, client, cancelado);
    g_voz_local_en_uso = false;
    return dicho;
  } catch (const std::exception& e) {
    // Cut by the program's stop: neither a failure nor a reason for the local voice.
    if (util::parada_pedida()) return false;
    const bool rechazo = local_si_rechaza && dynamic_cast<const openai::ErrorOpenAI*>(&e) != nullptr;
    if (!_falla_de_servicio(e) && !rechazo) throw;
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
    if (cancelado && cancelado()) return false;  // the audio is discarded, the file is not written
    try {
      return _reproducir_respuesta_tts(wav, cancelado);
    } catch (const std::exception& r) {
      throw FalloReproduccion(r.what());
    }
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

// Reads the header from the bytes received so far: absent while it is not complete yet;
// throws when the bytes are no 16-bit PCM WAV (or the header never ends).
std::optional<CabeceraWav> _leer_cabecera_wav(const std::string& b) {
  constexpr size_t kMaxCabecera = size_t{64} * 1024;
  if (b.size() < 12) return std::nullopt;
  if (b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error("la respuesta de voz no es un WAV");
  CabeceraWav c;
  bool formato = false;
  size_t i = 12;
  while (i + 8 <= b.size()) {
    const std::string id = b.substr(i, 4);
    const uint32_t tam = le32(b, i + 4);
    if (id == "data") {
      if (!formato) throw std::runtime_error("la respuesta de voz no dice su formato");
      c.inicio_datos = i + 8;
      return c;
    }
    if (id == "fmt ") {
      if (i + 8 + 16 > b.size()) return std::nullopt;
      const uint16_t tipo = le16(b, i + 8);
      c.canales = le16(b, i + 10);
      c.frecuencia = static_cast<int>(le32(b, i + 12));
      const uint16_t bits = le16(b, i + 22);
      if ((tipo != 1 && tipo != 0xFFFE) || bits != 16 || c.canales <= 0 || c.frecuencia <= 0)
        throw std::runtime_error("formato de la respuesta de voz no admitido");
      formato = true;
    }
    i += 8 + static_cast<size_t>(tam) + (tam & 1);
    if (i > kMaxCabecera) break;
  }
  if (b.size() > kMaxCabecera) throw std::runtime_error("la respuesta de voz no trae audio");
  return std::nullopt;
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

void hablar(const std::string& texto, const openai::ClienteOpenAI& client, bool local_si_rechaza) {
  util::log("🎧 KELO generando su voz (PC)...");
  _hablar_texto(normalizar_texto_para_voz(texto), client, {}, local_si_rechaza);
}

bool HiloVoz::vivo() const { return !fin_.is_set(); }
void HiloVoz::unir() const { fin_.wait(); }
void HiloVoz::terminar() { fin_.set(); }

std::shared_ptr<HiloVoz> hablar_async(const std::string& texto, std::shared_ptr<const openai::ClienteOpenAI> client,
                                      std::shared_ptr<util::Evento> cancel_event, bool local_si_rechaza) {
  auto hilo = std::make_shared<HiloVoz>();
  auto cancelado = [cancel_event] { return cancel_event && cancel_event->is_set(); };
  auto trabajo = [hilo, texto, client, cancel_event, cancelado, local_si_rechaza] {
    struct AlSalir {
      HiloVoz& h;
      ~AlSalir() { h.terminar(); }
    } al_salir{*hilo};
    if (cancelado()) return;
    util::log("🎧 KELO generando su voz (PC)...");
    try {
      if (!client) throw std::runtime_error("cliente de OpenAI no disponible");
      _hablar_texto(normalizar_texto_para_voz(texto), *client, cancelado, local_si_rechaza);
    } catch (const FalloReproduccion& e) {
      util::log(std::string("❌ Error al reproducir audio: ") + e.what());
    } catch (const std::exception& e) {
      util::log(std::string("❌ Error al generar audio: ") + e.what());
    }
  };
  if (!util::lanzar_hilo("voz", [trabajo = std::move(trabajo)](std::stop_token) { trabajo(); })) hilo->terminar();
  return hilo;
}

namespace {

void escribir_le32(std::string& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace

struct VozEnFrases::Estado {
  std::shared_ptr<const openai::ClienteOpenAI> client;
  std::shared_ptr<util::Evento> cancel;

  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> frases;  // guarded by m
  bool cerrada = false;            // guarded by m
  std::exception_ptr fallo;        // guarded by m
  bool fallo_repro = false;        // guarded by m
  util::Evento fin;
  std::atomic<bool> parar{false};
  std::atomic<bool> entrada_cerrada{false};
  ReproduccionEnFlujoPtr sonido;  // set once, under m, by the worker

  // Only the worker touches these.
  int frecuencia = 0;
  int canales = 0;
  fs::path tmp;
  util::ArchivoPrivado archivo;
  std::string cabecera;  // the file's header, sizes patched at the end
  uint64_t bytes_datos = 0;
  bool cortada = false;  // the answer reached the limits of a speech: what came is kept

  bool detenida() const {
    if (parar.load() || (cancel && cancel->is_set())) return true;
    ReproduccionEnFlujoPtr s;
    {
      std::lock_guard<std::mutex> lk(m);
      s = sonido;
    }
    // While pieces may still come the playback waits for them: ended, it was stopped.
    return s && !entrada_cerrada.load() && !s->reproduciendo();
  }

  // The first sound of the answer: the playback line, the voice still playing stops, this
  // one starts, and the file begins with `cab`. False when stopped meanwhile.
  bool iniciar_salida(int f, int c, const std::string& cab) {
    std::lock_guard<std::mutex> lk(g_inicio);
    if (detenida()) return false;
    util::log("🔊 Reproduciendo respuesta de KELO en la computadora...");
    ReproduccionEnFlujoPtr nueva;
    try {
      nueva = preparar_reproduccion_en_flujo(f, c);
    } catch (const std::exception& e) {
      throw FalloReproduccion(e.what());
    }
    if (auto anterior = g_sonando.lock()) anterior->detener();
    g_sonando = nueva;
    playback_object.store(nueva);
    {
      std::lock_guard<std::mutex> lk2(m);
      sonido = nueva;
    }
    frecuencia = f;
    canales = c;
    if ((cancel && cancel->is_set()) || parar.load() || util::parada_pedida()) return false;
    try {
      nueva->iniciar();
    } catch (const std::exception& e) {
      throw FalloReproduccion(e.what());
    }
    tmp = fs::path(AUDIO_SALIDA);
    tmp += ".tmp";
    cabecera = cab;
    if (std::string err = archivo.crear(tmp); !err.empty()) throw FalloReproduccion(err);
    if (std::string err = archivo.escribir(cabecera); !err.empty()) throw FalloReproduccion(err);
    return true;
  }

  // Samples go to the playback and the file. False when stopped, or when the answer
  // reached the limits of one speech (MAX_VOZ_BYTES, MAX_VOZ_SEGUNDOS): what came plays.
  bool agregar(AudioPcm a) {
    if (detenida() || !sonido || cortada) return false;
    if (a.frecuencia != frecuencia || a.canales != canales) a = convertir_audio(a, frecuencia, canales);
    const uint64_t por_segundo = static_cast<uint64_t>(frecuencia) * static_cast<uint64_t>(canales) * 2;
    const uint64_t limite =
        std::min<uint64_t>(MAX_VOZ_BYTES, cabecera.size() + por_segundo * MAX_VOZ_SEGUNDOS) - cabecera.size();
    if (bytes_datos + a.muestras.size() * 2 >= limite) {
      a.muestras.resize(static_cast<size_t>((limite - std::min(limite, bytes_datos)) / 2));
      cortada = true;
      util::log("⚠️ La voz de KELO se cortó: supera el máximo de " + std::to_string(MAX_VOZ_SEGUNDOS / 60) +
                " minutos de audio o " + std::to_string(MAX_VOZ_BYTES >> 20) + " MB.");
    }
    if (a.muestras.empty()) return !cortada;
    sonido->agregar(a.muestras.data(), a.muestras.size());
    std::string bytes(a.muestras.size() * 2, '\0');
    for (size_t i = 0; i < a.muestras.size(); ++i) {
      const auto v = static_cast<uint16_t>(a.muestras[i]);
      bytes[2 * i] = static_cast<char>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    if (std::string err = archivo.escribir(bytes); !err.empty()) throw FalloReproduccion(err);
    bytes_datos += bytes.size();
    return !cortada;
  }

  // One piece from the service, streamed into the playback. False when stopped.
  bool decir_con_servicio(const std::string& ajustado) {
    std::string inicio;
    std::optional<CabeceraWav> cab;
    std::string impar;
    std::exception_ptr error;
    auto trozo = [&](std::string_view b) {
      try {
        std::string bytes;
        if (!cab) {
          inicio.append(b);
          cab = _leer_cabecera_wav(inicio);
          if (!cab) return true;
          if (!sonido && !iniciar_salida(cab->frecuencia, cab->canales, inicio.substr(0, cab->inicio_datos)))
            return false;
          bytes = inicio.substr(std::min(cab->inicio_datos, inicio.size()));
          inicio.clear();
        } else {
          bytes.assign(b);
        }
        bytes = impar + bytes;
        impar.clear();
        if (bytes.size() % 2) {
          impar = bytes.back();
          bytes.pop_back();
        }
        AudioPcm a;
        a.frecuencia = cab->frecuencia;
        a.canales = cab->canales;
        a.muestras.resize(bytes.size() / 2);
        for (size_t i = 0; i < a.muestras.size(); ++i) a.muestras[i] = static_cast<int16_t>(le16(bytes, 2 * i));
        return agregar(std::move(a));
      } catch (...) {
        error = std::current_exception();
        return false;
      }
    };
    bool completo = client->sintetizar_voz_en_flujo(ajustado, TTS_MODELO, TTS_VOZ, TTS_FORMATO, trozo,
                                                    [this] { return detenida(); });
    if (error) std::rethrow_exception(error);
    if (!completo) return false;
    if (!cab) throw std::runtime_error("la respuesta de voz no trae audio");
    return true;
  }

  // One piece: from the service, or with the local voice while the service is out.
  bool decir_una(const std::string& frase) {
    const std::string ajustado = normalizar_texto_para_voz(util::trim(frase));
    if (ajustado.empty()) return true;
    try {
      bool dicho = decir_con_servicio(ajustado);
      g_voz_local_en_uso = false;
      return dicho;
    } catch (const FalloReproduccion&) {
      throw;
    } catch (const std::exception& e) {
      // Cut by the program's stop: neither a failure nor a reason for the local voice.
      if (util::parada_pedida()) return false;
      if (!_falla_de_servicio(e)) throw;
      std::exception_ptr fallo_servicio = std::current_exception();
      AudioPcm local;
      try {
        local = sintetizar_voz_local(ajustado);
      } catch (const std::exception& l) {
        util::log(std::string("⚠️ La voz local tampoco está disponible: ") + l.what());
        std::rethrow_exception(fallo_servicio);
      }
      if (!g_voz_local_en_uso.exchange(true))
        util::log(std::string("⚠️ Servicio de voz no disponible, KELO habla con la voz local: ") + e.what());
      if (!sonido) {
        std::string wav = wav_de_pcm(AudioPcm{local.frecuencia, local.canales, {}});
        auto c = _leer_cabecera_wav(wav);
        if (!c || !iniciar_salida(local.frecuencia, local.canales, wav.substr(0, c->inicio_datos))) return false;
      }
      return agregar(std::move(local));
    }
  }

  // Every piece was played: the file takes its name with its sizes, once the sound ended.
  void terminar() {
    entrada_cerrada = true;
    if (!sonido) return;
    sonido->cerrar_entrada();
    // Sizes that are placeholders stay so; real ones are made to count every piece.
    if (cabecera.size() >= 12) {
      auto c = _leer_cabecera_wav(cabecera + std::string(8, '\0'));
      if (c && c->inicio_datos >= 8 && le32(cabecera, 4) != 0xFFFFFFFFu) {
        escribir_le32(cabecera, 4, static_cast<uint32_t>(cabecera.size() - 8 + bytes_datos));
        escribir_le32(cabecera, c->inicio_datos - 4, static_cast<uint32_t>(bytes_datos));
        if (::pwrite(archivo.fd(), cabecera.data(), cabecera.size(), 0) != static_cast<ssize_t>(cabecera.size()))
          throw FalloReproduccion("No se pudo escribir " + tmp.string());
      }
    }
    if (std::string err = archivo.cerrar(); !err.empty()) throw FalloReproduccion(err);
    std::error_code ec;
    fs::rename(tmp, AUDIO_SALIDA, ec);
    if (ec) throw FalloReproduccion("No se pudo escribir " + std::string(AUDIO_SALIDA) + ": " + ec.message());
    sonido->esperar();
    _limpiar_playback(sonido);
  }

  void abandonar() {
    entrada_cerrada = true;
    if (sonido) {
      sonido->detener();
      _limpiar_playback(sonido);
    }
    if (archivo.abierto()) archivo.descartar();
  }

  void trabajar(const std::stop_token& parada) {
    bool anunciado = false;
    try {
      for (;;) {
        std::string frase;
        {
          std::unique_lock<std::mutex> lk(m);
          while (frases.empty() && !cerrada) {
            if (parar.load() || parada.stop_requested()) break;
            lk.unlock();
            const bool d = detenida();
            lk.lock();
            if (d) break;
            cv.wait_for(lk, std::chrono::milliseconds(50));
          }
          if (parada.stop_requested()) parar = true;
          if (frases.empty()) break;
          frase = std::move(frases.front());
          frases.pop_front();
        }
        if (detenida()) break;
        if (!anunciado) {
          util::log("🎧 KELO generando su voz (PC)...");
          anunciado = true;
        }
        if (!client) throw std::runtime_error("cliente de OpenAI no disponible");
        if (!decir_una(frase)) break;
      }
      if (detenida() && !cortada)
        abandonar();
      else
        terminar();
    } catch (const FalloReproduccion&) {
      abandonar();
      std::lock_guard<std::mutex> lk(m);
      fallo = std::current_exception();
      fallo_repro = true;
    } catch (...) {
      abandonar();
      std::lock_guard<std::mutex> lk(m);
      fallo = std::current_exception();
    }
  }
};

VozEnFrases::VozEnFrases(std::shared_ptr<const openai::ClienteOpenAI> client,
                         std::shared_ptr<util::Evento> cancel_event)
    : e_(std::make_shared<Estado>()) {
  e_->client = std::move(client);
  e_->cancel = std::move(cancel_event);
  auto e = e_;
  if (!util::lanzar_hilo("voz", [e](const std::stop_token& parada) {
        e->trabajar(parada);
        e->fin.set();
      }))
    e_->fin.set();
}

VozEnFrases::~VozEnFrases() {
  detener();
  esperar();
}

void VozEnFrases::decir(const std::string& frase) {
  {
    std::lock_guard<std::mutex> lk(e_->m);
    if (e_->cerrada) return;
    e_->frases.push_back(frase);
  }
  e_->cv.notify_all();
}

void VozEnFrases::cerrar() {
  {
    std::lock_guard<std::mutex> lk(e_->m);
    e_->cerrada = true;
  }
  e_->cv.notify_all();
}

void VozEnFrases::detener() {
  e_->parar = true;
  ReproduccionEnFlujoPtr s;
  {
    std::lock_guard<std::mutex> lk(e_->m);
    e_->frases.clear();
    s = e_->sonido;
  }
  e_->cv.notify_all();
  if (s) s->detener();
}

bool VozEnFrases::detenida() const { return e_->detenida(); }
bool VozEnFrases::vivo() const { return !e_->fin.is_set(); }
void VozEnFrases::esperar() const { e_->fin.wait(); }

std::exception_ptr VozEnFrases::fallo() const {
  std::lock_guard<std::mutex> lk(e_->m);
  return e_->fallo;
}

bool VozEnFrases::fallo_de_reproduccion() const {
  std::lock_guard<std::mutex> lk(e_->m);
  return e_->fallo_repro;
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
      util::log(util::parada_pedida() ? "🛑 Voz de KELO detenida: KELO se está cerrando."
                                      : "🛑 Voz de KELO detenida por botón.");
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
