#include "audio_y_volumen/portaudio.h"

#include <mutex>

#include "platform/stderr_silenciado.h"

namespace kelo::audio_y_volumen {

namespace {

// PortAudio's global state (host APIs, device list) is not thread safe: every call that
// touches it runs under this lock. Reads and writes of an open stream do not.
std::mutex g_m;
bool g_iniciado = false;
int g_abiertos = 0;

void iniciar_locked() {
  if (g_iniciado) return;
  PaError err;
  {
    // The host APIs print their probing (a JACK server that is not running, ALSA
    // devices that do not exist) on standard error.
    platform::StderrSilenciado silencio;
    err = Pa_Initialize();
  }
  if (err != paNoError) lanzar_pa("No se pudo iniciar PortAudio", err);
  g_iniciado = true;
}

// A fresh device list, when nothing is open that a restart would cut.
bool reiniciar_locked() {
  if (!g_iniciado || g_abiertos > 0) return false;
  Pa_Terminate();
  g_iniciado = false;
  iniciar_locked();
  return true;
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
  iniciar_locked();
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

PaStream* abrir_flujo(const FormatoFlujo& formato) {
  std::lock_guard<std::mutex> lk(g_m);
  PaStream* s = nullptr;
  try {
    s = abrir_locked(formato);
  } catch (const ErrorPortAudio&) {
    // The device may have been plugged in (or changed) since the list was made.
    if (!reiniciar_locked()) throw;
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

double frecuencia_salida_preferida() {
  std::lock_guard<std::mutex> lk(g_m);
  try {
    iniciar_locked();
  } catch (const ErrorPortAudio&) {
    return 0.0;
  }
  PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
  if (dev == paNoDevice) return 0.0;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
  return info ? info->defaultSampleRate : 0.0;
}

bool formato_admitido(const FormatoFlujo& formato) {
  std::lock_guard<std::mutex> lk(g_m);
  try {
    iniciar_locked();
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
