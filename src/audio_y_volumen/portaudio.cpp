#include "audio_y_volumen/portaudio.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/stderr_silenciado.h"
#include "util/log.h"
#include "util/sistema.h"

namespace kelo::audio_y_volumen {

namespace {

using Reloj = std::chrono::steady_clock;

enum class Estado { sin_iniciar, iniciando, listo, fallido, agotado };

// PortAudio's global state (host APIs, device list) is not thread safe: every call that
// touches it runs under this lock, which also guards the fields below. Reads and writes
// of an open stream do not take it. The start-up itself runs without it (nobody else
// calls the library until it is ready), so a start-up that hangs holds no lock.
std::mutex g_m;
std::condition_variable g_cambio;
Estado g_estado = Estado::sin_iniciar;
PaError g_error = paNoError;  // of the last failed start-up
Reloj::time_point g_limite;   // of the start-up running now
std::chrono::milliseconds g_plazo = kLimiteInicioAudio;
bool g_avisado = false;  // the console was told that there is no sound
int g_abiertos = 0;
// What the device list of the last start-up was made from (see firma_de_dispositivos).
std::string g_firma;
size_t g_listados = 0;  // start-ups begun, each one a new device list
// The host APIs print their probing (a JACK server that is not running, ALSA devices
// that do not exist) on standard error; quiet while a start-up runs, and no longer than
// its time limit.
std::optional<platform::StderrSilenciado> g_silencio;

// Owner of the start-up thread. A start-up that never returns cannot be interrupted:
// at the end of the process its thread is left to the process's own end; a finished one
// is joined.
class HiloInicio {
 public:
  ~HiloInicio() {
    if (!hilo_.joinable()) return;
    if (terminado_.load()) {
      hilo_.join();
    } else {
      hilo_.detach();
    }
  }
  // With g_m held, once the start-up has set its outcome.
  void unir() {
    if (hilo_.joinable()) hilo_.join();
  }
  // With g_m held; the previous start-up has ended.
  template <typename F>
  void lanzar(F&& f) {
    unir();
    terminado_.store(false);
    hilo_ = std::thread([this, f = std::forward<F>(f)] {
      f();
      terminado_.store(true);
    });
  }

 private:
  std::thread hilo_;
  std::atomic<bool> terminado_{true};
};
HiloInicio g_hilo;

void avisar_sin_sonido_locked(const std::string& motivo) {
  if (g_avisado) return;
  g_avisado = true;
  util::log("⚠️ [AUDIO] " + motivo + "; KELO sigue sin sonido.");
}

void hilo_inicio() {
  PaError err = Pa_Initialize();
  std::lock_guard<std::mutex> lk(g_m);
  g_silencio.reset();
  if (err == paNoError) {
    if (g_estado == Estado::agotado)
      util::log("ℹ️ [AUDIO] El sistema de sonido respondió al fin; vuelve a haber sonido.");
    g_estado = Estado::listo;
  } else {
    g_estado = Estado::fallido;
    g_error = err;
    avisar_sin_sonido_locked(std::string("No se pudo iniciar el sistema de sonido (") + Pa_GetErrorText(err) + ")");
  }
  g_cambio.notify_all();
}

}  // namespace

// What the library's device list is made from: the sound device nodes, the sockets of the
// sound servers, and ALSA's configuration files. A device plugged in, a sound server that
// starts, or another configuration changes it; nothing else gives another list.
std::string firma_de_dispositivos() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> nodos;
  for (const auto& e : fs::directory_iterator("/dev/snd", ec)) nodos.push_back(e.path().filename().string());
  std::sort(nodos.begin(), nodos.end());
  std::string f = "snd:";
  for (const auto& n : nodos) f += n + ",";
  auto marca = [&f](const fs::path& p) {
    std::error_code e;
    const auto t = fs::last_write_time(p, e);
    f += ";" + p.string() + "=" + (e ? std::string("-") : std::to_string(t.time_since_epoch().count()));
  };
  if (auto v = util::variable_entorno("ALSA_CONFIG_PATH")) marca(*v);
  marca("/etc/asound.conf");
  if (auto home = util::variable_entorno("HOME")) marca(fs::path(*home) / ".asoundrc");
  if (auto xdg = util::variable_entorno("XDG_RUNTIME_DIR")) {
    marca(fs::path(*xdg) / "pulse" / "native");
    marca(fs::path(*xdg) / "pipewire-0");
  }
  return f;
}

namespace {

// With g_m held: starts a start-up unless one runs, or the last one never came back.
void lanzar_inicio_locked() {
  if (g_estado == Estado::iniciando || g_estado == Estado::listo || g_estado == Estado::agotado) return;
  g_firma = firma_de_dispositivos();
  ++g_listados;
  // A JACK client must never start a server of its own: without one running, JACK is
  // simply absent.
  util::fijar_variable_entorno_si_falta("JACK_NO_START_SERVER", "1");
  g_estado = Estado::iniciando;
  g_limite = Reloj::now() + g_plazo;
  g_silencio.emplace();
  try {
    g_hilo.lanzar(hilo_inicio);
  } catch (const std::system_error&) {
    g_silencio.reset();
    g_estado = Estado::fallido;
    g_error = paInternalError;
  }
}

// With g_m held through `lk`: the library is ready, or this throws. Waits for a start-up
// that runs (releasing the lock meanwhile) only with Espera::acotada, and never past
// the start-up's time limit.
void asegurar_listo(std::unique_lock<std::mutex>& lk, Espera espera) {
  lanzar_inicio_locked();
  if (g_estado == Estado::iniciando && espera == Espera::acotada) {
    if (!g_cambio.wait_until(lk, g_limite, [] { return g_estado != Estado::iniciando; })) {
      g_estado = Estado::agotado;
      g_silencio.reset();
      avisar_sin_sonido_locked("El sistema de sonido no respondió al iniciarse");
    }
  }
  switch (g_estado) {
    case Estado::listo:
      return;
    case Estado::fallido:
      lanzar_pa("No se pudo iniciar PortAudio", g_error);
    case Estado::agotado:
      throw ErrorPortAudio("El sistema de sonido no respondió al iniciarse", paTimedOut);
    default:
      throw ErrorPortAudio("El sistema de sonido aún se está iniciando", paNotInitialized);
  }
}

// The lock of the library: waited for with Espera::acotada, only taken when free with
// Espera::nunca (absent then when another thread is inside the library).
std::unique_lock<std::mutex> bloquear(Espera espera) {
  if (espera == Espera::acotada) return std::unique_lock<std::mutex>(g_m);
  return std::unique_lock<std::mutex>(g_m, std::try_to_lock);
}

PaDeviceIndex dispositivo(Direccion d) {
  return d == Direccion::entrada ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

PaStreamParameters parametros(const FormatoFlujo& f, PaDeviceIndex dev) {
  PaStreamParameters p{};
  p.device = dev;
  p.channelCount = f.canales;
  p.sampleFormat = f.muestra;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
  if (info) {
    p.suggestedLatency =
        f.direccion == Direccion::entrada ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
  }
  p.hostApiSpecificStreamInfo = nullptr;
  return p;
}

PaStream* abrir_locked(const FormatoFlujo& f) {
  PaDeviceIndex dev = dispositivo(f.direccion);
  if (dev == paNoDevice) {
    throw ErrorPortAudio(f.direccion == Direccion::entrada ? "No hay dispositivo de entrada de audio"
                                                           : "No hay dispositivo de salida de audio",
                         paDeviceUnavailable);
  }
  PaStreamParameters p = parametros(f, dev);
  PaStream* s = nullptr;
  PaError err;
  {
    // A device that cannot be opened is reported by our own line, not by the host API's
    // debugging output.
    platform::StderrSilenciado silencio;
    err = Pa_OpenStream(&s, f.direccion == Direccion::entrada ? &p : nullptr,
                        f.direccion == Direccion::salida ? &p : nullptr, f.frecuencia, paFramesPerBufferUnspecified,
                        paNoFlag, nullptr, nullptr);
  }
  if (err != paNoError) lanzar_pa("No se pudo abrir el dispositivo de audio", err);
  return s;
}

}  // namespace

void lanzar_pa(const std::string& contexto, PaError err) {
  std::string texto = Pa_GetErrorText(err);
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* h = Pa_GetLastHostErrorInfo();
    if (h && h->errorText && *h->errorText) texto += std::string(" (") + h->errorText + ")";
  }
  throw ErrorPortAudio(contexto + ": " + texto, err);
}

void iniciar_audio(std::chrono::milliseconds limite) {
  std::lock_guard<std::mutex> lk(g_m);
  if (g_estado == Estado::sin_iniciar) g_plazo = limite;
  lanzar_inicio_locked();
}

bool audio_listo() {
  std::lock_guard<std::mutex> lk(g_m);
  return g_estado == Estado::listo;
}

size_t _listados_de_dispositivos() {
  std::lock_guard<std::mutex> lk(g_m);
  return g_listados;
}

void esperar_fin_del_inicio() {
  std::unique_lock<std::mutex> lk(g_m);
  // A start-up given up on (agotado) may still return: it is waited for too.
  g_cambio.wait(lk, [] { return g_estado != Estado::iniciando && g_estado != Estado::agotado; });
  // Its thread is past its last use of the lock: joined now rather than at the exit.
  g_hilo.unir();
}

PaStream* abrir_flujo(const FormatoFlujo& formato, Espera espera) {
  std::unique_lock<std::mutex> lk = bloquear(espera);
  if (!lk.owns_lock()) throw ErrorPortAudio("El sistema de sonido está ocupado", paDeviceUnavailable);
  asegurar_listo(lk, espera);
  PaStream* s = nullptr;
  try {
    s = abrir_locked(formato);
  } catch (const ErrorPortAudio&) {
    // The device may have been plugged in (or changed) since the list was made: a fresh
    // list, when nothing is open that a restart would cut. Only when what the list is made
    // from changed: each start of the library loads and unloads the sound plugins, and
    // those cycles keep some memory each, which an assistant without a speaker would
    // otherwise pay on every answer.
    if (espera == Espera::nunca || g_abiertos > 0 || firma_de_dispositivos() == g_firma) throw;
    Pa_Terminate();
    g_estado = Estado::sin_iniciar;
    asegurar_listo(lk, espera);
    s = abrir_locked(formato);
  }
  ++g_abiertos;
  return s;
}

void cerrar_flujo(PaStream* flujo) {
  if (!flujo) return;
  std::lock_guard<std::mutex> lk(g_m);
  Pa_CloseStream(flujo);
  if (g_abiertos > 0) --g_abiertos;
}

double frecuencia_salida_preferida(Espera espera) {
  std::unique_lock<std::mutex> lk = bloquear(espera);
  if (!lk.owns_lock()) return 0.0;
  try {
    asegurar_listo(lk, espera);
  } catch (const ErrorPortAudio&) {
    return 0.0;
  }
  PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
  if (dev == paNoDevice) return 0.0;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
  return info ? info->defaultSampleRate : 0.0;
}

bool formato_admitido(const FormatoFlujo& formato, Espera espera) {
  std::unique_lock<std::mutex> lk = bloquear(espera);
  if (!lk.owns_lock()) return false;
  try {
    asegurar_listo(lk, espera);
  } catch (const ErrorPortAudio&) {
    return false;
  }
  PaDeviceIndex dev = dispositivo(formato.direccion);
  if (dev == paNoDevice) return false;
  PaStreamParameters p = parametros(formato, dev);
  return Pa_IsFormatSupported(formato.direccion == Direccion::entrada ? &p : nullptr,
                              formato.direccion == Direccion::salida ? &p : nullptr,
                              formato.frecuencia) == paFormatIsSupported;
}

}  // namespace kelo::audio_y_volumen
