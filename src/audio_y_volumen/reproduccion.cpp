#include "audio_y_volumen/reproduccion.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "audio_y_volumen/musica_volumen.h"
#include "audio_y_volumen/portaudio.h"
#include "util/servicios.h"

namespace kelo::audio_y_volumen {

namespace {

// Frames handed to the device per write: about 43 ms at 24 kHz, the reaction time to a
// stop.
constexpr size_t kFramesPorEscritura = 1024;

// Linear resampling and channel mapping, for devices that do not take the sound as it is.
AudioPcm convertir(const AudioPcm& a, int frecuencia, int canales) {
  AudioPcm r;
  r.frecuencia = frecuencia;
  r.canales = canales;
  size_t n_in = a.frames();
  if (n_in == 0 || a.canales <= 0) return r;
  double paso = static_cast<double>(a.frecuencia) / frecuencia;
  size_t n_out = static_cast<size_t>(std::floor(static_cast<double>(n_in) / paso));
  if (n_out == 0) n_out = 1;
  r.muestras.resize(n_out * static_cast<size_t>(canales));
  for (size_t i = 0; i < n_out; ++i) {
    double pos = static_cast<double>(i) * paso;
    size_t i0 = std::min(static_cast<size_t>(pos), n_in - 1);
    size_t i1 = std::min(i0 + 1, n_in - 1);
    double f = pos - static_cast<double>(i0);
    for (int c = 0; c < canales; ++c) {
      int ci = std::min(c, a.canales - 1);
      double v0 = a.muestras[i0 * static_cast<size_t>(a.canales) + static_cast<size_t>(ci)];
      double v1 = a.muestras[i1 * static_cast<size_t>(a.canales) + static_cast<size_t>(ci)];
      r.muestras[i * static_cast<size_t>(canales) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lround(v0 + (v1 - v0) * f));
    }
  }
  return r;
}

// The rate and channel count the default output device takes for a sound of `frecuencia`
// Hz and `canales` channels: as it is, else the device's own rate, else also in stereo.
std::pair<int, int> formato_del_dispositivo(int frecuencia, int canales, Espera espera) {
  FormatoFlujo f{Direccion::salida, canales, paInt16, static_cast<double>(frecuencia)};
  if (formato_admitido(f, espera)) return {frecuencia, canales};
  double pref = frecuencia_salida_preferida(espera);
  if (pref <= 0) return {frecuencia, canales};  // no device: opening reports it
  for (int c : {canales, 2}) {
    FormatoFlujo g{Direccion::salida, c, paInt16, pref};
    if (formato_admitido(g, espera)) return {static_cast<int>(pref), c};
  }
  return {frecuencia, canales};
}

// Plays a whole sound, or (en flujo) one whose samples keep arriving while it plays.
class ReproduccionPortAudio final : public ReproduccionEnFlujo,
                                    public std::enable_shared_from_this<ReproduccionPortAudio> {
 public:
  // `origen` is the format of the sound as given; `audio_` holds it converted to the
  // device's format (`destino`).
  ReproduccionPortAudio(AudioPcm audio, PaStream* flujo, bool entrada_cerrada, int frecuencia_origen,
                        int canales_origen)
      : audio_(std::move(audio)),
        en_flujo_(!entrada_cerrada),
        flujo_(flujo),
        entrada_cerrada_(entrada_cerrada),
        frecuencia_origen_(frecuencia_origen),
        canales_origen_(canales_origen) {}

  ~ReproduccionPortAudio() override {
    // Only a playback that never started still owns its stream here.
    if (flujo_) cerrar_flujo(flujo_);
  }

  void iniciar() override {
    std::lock_guard<std::mutex> lk(m_);
    if (iniciado_ || terminado_) return;
    PaError err = Pa_StartStream(flujo_);
    if (err != paNoError) {
      cerrar_flujo(flujo_);
      flujo_ = nullptr;
      terminado_ = true;
      cv_.notify_all();
      lanzar_pa("No se pudo iniciar la reproducción", err);
    }
    // The feeding thread owns a reference, so the playback runs on when every handle is
    // dropped; the program's services own the thread, and their stop cuts the sound.
    auto yo = shared_from_this();
    if (!util::lanzar_hilo("reproducción", [yo](std::stop_token parar) { yo->alimentar(parar); })) {
      Pa_AbortStream(flujo_);
      cerrar_flujo(flujo_);
      flujo_ = nullptr;
      terminado_ = true;
      cv_.notify_all();
      throw std::runtime_error("No se pudo iniciar la reproducción: KELO se está cerrando");
    }
    iniciado_ = true;
  }

  bool reproduciendo() const override {
    std::lock_guard<std::mutex> lk(m_);
    return !terminado_;
  }

  bool detener() override {
    bool primero = !parar_.exchange(true);
    bool sonando = false;
    {
      std::lock_guard<std::mutex> lk(m_);
      sonando = !terminado_;
      if (!iniciado_ && !terminado_) {
        // Stopped before it started: not a frame was played.
        cerrar_flujo(flujo_);
        flujo_ = nullptr;
        terminado_ = true;
      }
      cv_.notify_all();  // also wakes a feeder waiting for more sound
    }
    esperar();
    return primero && sonando;
  }

  void esperar() override {
    std::unique_lock<std::mutex> lk(m_);
    // A prepared playback is always either started or stopped by its owner.
    cv_.wait(lk, [&] { return terminado_; });
  }

  std::optional<std::chrono::steady_clock::time_point> primer_frame_entregado() const override {
    std::lock_guard<std::mutex> lk(m_);
    return primer_frame_;
  }

  void agregar(const int16_t* muestras, size_t n) override {
    std::lock_guard<std::mutex> lk(m_);
    if (entrada_cerrada_) return;
    pendiente_.insert(pendiente_.end(), muestras, muestras + n);
    // Whole frames only; the rest waits for the next piece.
    const size_t canales = static_cast<size_t>(canales_origen_);
    const size_t completas = pendiente_.size() / canales * canales;
    if (completas == 0) return;
    AudioPcm trozo;
    trozo.frecuencia = frecuencia_origen_;
    trozo.canales = canales_origen_;
    trozo.muestras.assign(pendiente_.begin(), pendiente_.begin() + static_cast<std::ptrdiff_t>(completas));
    pendiente_.erase(pendiente_.begin(), pendiente_.begin() + static_cast<std::ptrdiff_t>(completas));
    if (trozo.frecuencia != audio_.frecuencia || trozo.canales != audio_.canales)
      trozo = convertir(trozo, audio_.frecuencia, audio_.canales);
    cola_.insert(cola_.end(), trozo.muestras.begin(), trozo.muestras.end());
    cv_.notify_all();
  }

  void cerrar_entrada() override {
    std::lock_guard<std::mutex> lk(m_);
    entrada_cerrada_ = true;
    cv_.notify_all();
  }

 private:
  // Feeds the device until the end or a stop; then drains or aborts and closes.
  void alimentar(const std::stop_token& parada) {
    const size_t canales = static_cast<size_t>(audio_.canales);
    std::vector<int16_t> bloque;
    size_t pos = 0;
    bool fallo = false;
    while (!parar_.load()) {
      if (parada.stop_requested()) {
        parar_ = true;
        break;
      }
      {
        std::unique_lock<std::mutex> lk(m_);
        // More sound, the end of the input, or a stop; the program's stop is looked at
        // now and then.
        // A whole sound is played from its samples; a streamed one from the queue of what
        // arrived and was not played yet (played samples leave it: memory holds only what
        // is still to be heard).
        auto disponibles = [&]() -> size_t { return en_flujo_ ? cola_.size() / canales : audio_.frames() - pos; };
        cv_.wait_for(lk, std::chrono::milliseconds(100),
                     [&] { return disponibles() > 0 || entrada_cerrada_ || parar_.load(); });
        if (parar_.load()) break;
        const size_t hay = disponibles();
        if (hay == 0) {
          if (entrada_cerrada_) break;
          continue;
        }
        const size_t n = std::min(kFramesPorEscritura, hay);
        if (en_flujo_) {
          const auto fin = cola_.begin() + static_cast<std::ptrdiff_t>(n * canales);
          bloque.assign(cola_.begin(), fin);
          cola_.erase(cola_.begin(), fin);
        } else {
          bloque.assign(audio_.muestras.begin() + static_cast<std::ptrdiff_t>(pos * canales),
                        audio_.muestras.begin() + static_cast<std::ptrdiff_t>((pos + n) * canales));
        }
      }
      const size_t n = bloque.size() / canales;
      PaError err = Pa_WriteStream(flujo_, bloque.data(), static_cast<unsigned long>(n));
      if (err != paNoError && err != paOutputUnderflowed) {
        fallo = true;
        break;
      }
      if (pos == 0) {
        std::lock_guard<std::mutex> lk(m_);
        primer_frame_ = std::chrono::steady_clock::now();
      }
      pos += n;
    }
    if (parar_.load() || fallo) {
      Pa_AbortStream(flujo_);
    } else {
      Pa_StopStream(flujo_);  // plays what the device still holds
    }
    // The device is silent: whoever waits for the end goes on now, not after the close,
    // which waits for any other thread's call into the audio library.
    PaStream* flujo = nullptr;
    {
      std::lock_guard<std::mutex> lk(m_);
      std::swap(flujo, flujo_);
      terminado_ = true;
      cv_.notify_all();
    }
    cerrar_flujo(flujo);
  }

  AudioPcm audio_;  // a whole sound; for a streamed one only its format
  const bool en_flujo_;
  std::deque<int16_t> cola_;  // a streamed sound's samples still to be played, guarded by m_
  PaStream* flujo_;
  std::atomic<bool> parar_{false};
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool iniciado_ = false;
  bool terminado_ = false;
  bool entrada_cerrada_;
  const int frecuencia_origen_;
  const int canales_origen_;
  std::vector<int16_t> pendiente_;  // samples of a frame not complete yet
  std::optional<std::chrono::steady_clock::time_point> primer_frame_;
};

}  // namespace

AudioPcm convertir_audio(const AudioPcm& audio, int frecuencia, int canales) {
  if (audio.frecuencia == frecuencia && audio.canales == canales) return audio;
  return convertir(audio, frecuencia, canales);
}

AudioPcm cargar_wav(const std::filesystem::path& ruta) {
  SF_INFO info{};
  SNDFILE* f = sf_open(ruta.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error("No se pudo leer " + ruta.string() + ": " + sf_strerror(nullptr));
  AudioPcm a;
  a.frecuencia = info.samplerate;
  a.canales = info.channels;
  if (a.canales <= 0 || a.frecuencia <= 0) {
    sf_close(f);
    throw std::runtime_error("Formato de audio no válido: " + ruta.string());
  }
  // libsndfile clamps a placeholder data size to the bytes present in the file.
  a.muestras.resize(static_cast<size_t>(std::max<sf_count_t>(info.frames, 0)) * static_cast<size_t>(a.canales));
  sf_count_t leidos = a.muestras.empty() ? 0 : sf_readf_short(f, a.muestras.data(), info.frames);
  a.muestras.resize(static_cast<size_t>(std::max<sf_count_t>(leidos, 0)) * static_cast<size_t>(a.canales));
  sf_close(f);
  return a;
}

AudioPcm tono(double hz, double segundos, int frecuencia, double amplitud) {
  AudioPcm a;
  a.frecuencia = frecuencia;
  a.canales = 1;
  size_t n = static_cast<size_t>(segundos * frecuencia);
  size_t rampa = std::min<size_t>(n / 2, static_cast<size_t>(0.005 * frecuencia));  // no clicks
  a.muestras.resize(n);
  for (size_t i = 0; i < n; ++i) {
    double env = 1.0;
    if (rampa > 0 && i < rampa) env = static_cast<double>(i) / static_cast<double>(rampa);
    if (rampa > 0 && n - 1 - i < rampa)
      env = std::min(env, static_cast<double>(n - 1 - i) / static_cast<double>(rampa));
    double v = amplitud * env * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / frecuencia);
    a.muestras[i] = static_cast<int16_t>(std::lround(v * 32767.0));
  }
  return a;
}

ReproduccionPtr preparar_reproduccion(AudioPcm audio, Espera espera) {
  // Our sound is not heard over music whose pause is still being asked for (a sound that
  // never waits, the button's beep, goes as it is).
  if (espera != Espera::nunca) esperar_pausa_en_curso();
  const int frecuencia = audio.frecuencia, canales = audio.canales;
  auto [fd, cd] = formato_del_dispositivo(frecuencia, canales, espera);
  if (fd != frecuencia || cd != canales) audio = convertir(audio, fd, cd);
  FormatoFlujo f{Direccion::salida, audio.canales, paInt16, static_cast<double>(audio.frecuencia)};
  PaStream* flujo = abrir_flujo(f, espera);
  return std::make_shared<ReproduccionPortAudio>(std::move(audio), flujo, true, frecuencia, canales);
}

ReproduccionEnFlujoPtr preparar_reproduccion_en_flujo(int frecuencia, int canales, Espera espera) {
  if (frecuencia <= 0 || canales <= 0) throw std::runtime_error("Formato de audio no válido");
  if (espera != Espera::nunca) esperar_pausa_en_curso();
  AudioPcm vacio;
  std::tie(vacio.frecuencia, vacio.canales) = formato_del_dispositivo(frecuencia, canales, espera);
  FormatoFlujo f{Direccion::salida, vacio.canales, paInt16, static_cast<double>(vacio.frecuencia)};
  PaStream* flujo = abrir_flujo(f, espera);
  return std::make_shared<ReproduccionPortAudio>(std::move(vacio), flujo, false, frecuencia, canales);
}

ReproduccionPtr reproducir(AudioPcm audio, Espera espera) {
  ReproduccionPtr r = preparar_reproduccion(std::move(audio), espera);
  r->iniciar();
  return r;
}

}  // namespace kelo::audio_y_volumen
