#include "audio_y_volumen/grabacion.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "audio_y_volumen/deteccion_voz.h"
#include "audio_y_volumen/musica_volumen.h"
#include "audio_y_volumen/portaudio.h"
#include "audio_y_volumen/reproduccion.h"
#include "util/archivo_privado.h"
#include "util/log.h"
#include "util/parada.h"

namespace kelo::audio_y_volumen {

namespace {

namespace fs = std::filesystem;

// Stays set after the recording it ended, until iniciar_ciclo_grabacion clears it. A press that
// arrives between that call and the first chunk still counts, and ends the recording before
// anything is read.
std::atomic<bool> DETENER_GRABACION_MANUAL{false};

// Written and then read on the recording's thread; other threads may read or clear it.
std::mutex g_error_m;
std::optional<std::string> LAST_AUDIO_ERROR;

void fijar_error(std::optional<std::string> e) {
  std::lock_guard<std::mutex> lk(g_error_m);
  LAST_AUDIO_ERROR = std::move(e);
}

class MicrofonoPortAudio final : public FuenteCaptura {
 public:
  // When the start fails the constructor throws, so the destructor will not run; the stream has to
  // be closed here or it would stay counted as open.
  MicrofonoPortAudio() {
    flujo_ = abrir_flujo(FormatoFlujo{Direccion::entrada, 1, paFloat32, static_cast<double>(SAMPLE_RATE)});
    PaError err = Pa_StartStream(flujo_);
    if (err != paNoError) {
      cerrar_flujo(flujo_);
      lanzar_pa("No se pudo iniciar el micrófono", err);
    }
  }
  // Aborting drops what is still buffered instead of waiting for it, and has to come before the
  // close.
  ~MicrofonoPortAudio() override {
    Pa_AbortStream(flujo_);
    cerrar_flujo(flujo_);
  }
  void leer(float* destino, size_t n) override {
    PaError err = Pa_ReadStream(flujo_, destino, static_cast<unsigned long>(n));
    // An overflow means some earlier samples were lost, but the buffer is still filled, so the
    // recording goes on with a small gap.
    if (err != paNoError && err != paInputOverflowed) lanzar_pa("No se pudo leer el micrófono", err);
  }

 private:
  PaStream* flujo_ = nullptr;
};

std::atomic<size_t> g_muestras_leidas{0};

std::unique_ptr<SeguidorVoz> crear_seguidor() {
  try {
    return std::make_unique<SeguidorVoz>();
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ [AUDIO] Sin detector de voz: ") + e.what());
    return nullptr;
  }
}

double reloj_estable() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes the samples as a 16 kHz mono 16-bit PCM WAV, replacing `destino` only once the
// new file is complete.
void escribir_wav16(const fs::path& destino, const std::vector<int16_t>& pcm) {
  fs::path tmp = destino;
  tmp += ".tmp";
  SF_INFO info{};
  info.samplerate = SAMPLE_RATE;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // A new private file: a link planted at the name is never written through.
  util::ArchivoPrivado archivo;
  if (std::string e = archivo.crear(tmp); !e.empty()) throw std::runtime_error(e);
  SNDFILE* f = sf_open_fd(archivo.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!f) throw std::runtime_error("No se pudo escribir " + tmp.string() + ": " + sf_strerror(nullptr));
  sf_count_t n = sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  int cierre = sf_close(f);
  if (n != static_cast<sf_count_t>(pcm.size()) || cierre != 0 || !archivo.cerrar().empty()) {
    archivo.descartar();
    throw std::runtime_error("No se pudo escribir " + tmp.string());
  }
  fs::rename(tmp, destino);
}

}  // namespace

std::unique_ptr<FuenteCaptura> abrir_microfono() { return std::make_unique<MicrofonoPortAudio>(); }

void iniciar_ciclo_grabacion() { DETENER_GRABACION_MANUAL.store(false); }
void marcar_fin_grabacion_por_boton() { DETENER_GRABACION_MANUAL.store(true); }

std::optional<std::string> obtener_ultimo_error_audio() {
  std::lock_guard<std::mutex> lk(g_error_m);
  return LAST_AUDIO_ERROR;
}
void limpiar_error_audio() { fijar_error(std::nullopt); }

std::vector<int16_t> _a_pcm16(const std::vector<float>& muestras) {
  std::vector<int16_t> out(muestras.size());
  for (size_t i = 0; i < muestras.size(); ++i) {
    float v = muestras[i];
    // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it
    // becomes silence first.
    if (std::isnan(v)) v = 0.0f;
    v = std::clamp(v, -1.0f, 1.0f);
    // For example 0.5 gives 16383.5, stored as 16383, and -1.0 gives -32767, so -32768 is never
    // produced.
    out[i] = static_cast<int16_t>(v * 32767.0f);  // toward zero
  }
  return out;
}

void _escribir_wav16(const std::string& destino, const std::vector<int16_t>& pcm) { escribir_wav16(destino, pcm); }

size_t _muestras_leidas() { return g_muestras_leidas.load(); }

bool _grabar_audio_con(const AbridorCaptura& abrir, const Reloj& reloj, const AvisosPausa& avisos) {
  fijar_error(std::nullopt);
  util::log("🎤 KELO escuchando... (habla; también puedes cortar con el botón)");
  const double inicio = reloj();
  double silencio = 0.0;
  std::vector<float> grabacion;
  g_muestras_leidas.store(0);
  // Where the speech is; without a detector, the quiet chunks alone end the recording.
  std::unique_ptr<SeguidorVoz> voz = crear_seguidor();
  const auto cola = static_cast<size_t>(COLA_TRAS_VOZ * SAMPLE_RATE);
  const auto fin_tras_voz = static_cast<size_t>(SILENCIO_TRAS_VOZ * SAMPLE_RATE);
  // End of the speech whose pause was announced (0: none announced).
  size_t pausa_avisada = 0;
  try {
    std::unique_ptr<FuenteCaptura> fuente = abrir();
    std::vector<float> trozo(CHUNK_MUESTRAS);
    while (true) {
      if (DETENER_GRABACION_MANUAL.load()) {
        util::log("🛑 Grabación detenida manualmente por botón.");
        break;
      }
      // A recording never outlasts the program's stop, even one that began after it.
      if (util::parada_pedida()) break;
      const bool habia_voz = voz && voz->voz_oida();
      trozo.resize(habia_voz ? BLOQUE_TRAS_VOZ : CHUNK_MUESTRAS);
      fuente->leer(trozo.data(), trozo.size());
      g_muestras_leidas.fetch_add(trozo.size());
      grabacion.insert(grabacion.end(), trozo.begin(), trozo.end());
      if (voz) voz->anadir(trozo.data(), trozo.size());
      if (voz && voz->voz_oida()) {
        // Speech was heard: its own silence ends the recording.
        if (pausa_avisada != 0 && voz->fin_voz() != pausa_avisada) {
          pausa_avisada = 0;
          if (avisos.sigue) avisos.sigue();
        }
        const size_t callado = voz->silencio_tras_voz();
        if (callado >= fin_tras_voz) {
          util::log("🤫 Silencio detectado, deteniendo grabación.");
          break;
        }
        if (callado >= cola && pausa_avisada == 0) {
          pausa_avisada = voz->fin_voz();
          if (avisos.pausa) {
            std::vector<float> hasta(grabacion.begin(),
                                     grabacion.begin() + static_cast<std::ptrdiff_t>(voz->fin_voz() + cola));
            avisos.pausa(_a_pcm16(hasta));
          }
        }
      } else {
        double suma = 0.0;
        for (float v : trozo) suma += std::fabs(static_cast<double>(v));
        double nivel = suma / static_cast<double>(trozo.size());
        if (nivel < UMB_SILENCIO) {
          silencio += CHUNK_DUR;
        } else {
          silencio = 0.0;
        }
        if (silencio >= TIEMPO_SILENCIO_MIN) {
          util::log("🤫 Silencio detectado, deteniendo grabación.");
          break;
        }
      }
      if (reloj() - inicio >= DURACION_GRABACION) {
        util::log("⏱ Tiempo máximo de grabación alcanzado.");
        break;
      }
    }
  } catch (const ErrorPortAudio&) {
    if (pausa_avisada != 0 && avisos.sigue) avisos.sigue();
    fijar_error("no_mic");
    util::log("⚠️ No hay micrófono conectado.");
    return false;
  } catch (const std::exception& e) {
    if (pausa_avisada != 0 && avisos.sigue) avisos.sigue();
    fijar_error("error");
    util::log(std::string("❌ Error al iniciar el micrófono: ") + e.what());
    return false;
  }
  // What is sent on is the speech and at most COLA_TRAS_VOZ of the silence after it.
  if (voz && voz->voz_oida() && grabacion.size() > voz->fin_voz() + cola) grabacion.resize(voz->fin_voz() + cola);
  if (grabacion.empty()) grabacion.push_back(0.0f);
  escribir_wav16(AUDIO_ENTRADA, _a_pcm16(grabacion));
  util::log("✅ Grabación terminada.");
  return true;
}

bool grabar_audio(const AvisosPausa& avisos) {
  esperar_pausa_en_curso();  // the music asked to pause is not recorded
  return _grabar_audio_con(abrir_microfono, reloj_estable, avisos);
}

void beep_boton() {
  try {
    // Never waits for the audio library: while it is still starting, or another thread
    // (the speech) is inside it, the press goes without its beep.
    reproducir(tono(1200.0, 0.08), Espera::nunca)->esperar();
  } catch (...) {
  }
}

}  // namespace kelo::audio_y_volumen
