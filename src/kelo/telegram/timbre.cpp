#include "kelo/telegram/timbre.h"

#include <mpg123.h>
#include <portaudio.h>

#include <mutex>
#include <stdexcept>

namespace kelo::telegram {

namespace {

// mpg123_init runs once per process, however many threads decode.
std::once_flag g_mpg123_init;

// Owns the handle, so each throw in decodificar_mp3 closes and frees it too.
struct Mpg123 {
  mpg123_handle* h = nullptr;
  ~Mpg123() {
    if (h) {
      mpg123_close(h);
      mpg123_delete(h);
    }
  }
};

struct SesionPortAudio {
  bool iniciada = false;
  PaStream* stream = nullptr;
  ~SesionPortAudio() {
    if (stream) Pa_CloseStream(stream);
    if (iniciada) Pa_Terminate();
  }
};

std::runtime_error error_pa(const char* que, PaError e) {
  return std::runtime_error(std::string(que) + ": " + Pa_GetErrorText(e));
}

}  // namespace

AudioDecodificado decodificar_mp3(const std::filesystem::path& ruta) {
  std::call_once(g_mpg123_init, [] { mpg123_init(); });
  int err = MPG123_OK;
  Mpg123 m;
  m.h = mpg123_new(nullptr, &err);
  if (!m.h) throw std::runtime_error(std::string("mpg123: ") + mpg123_plain_strerror(err));
  mpg123_param(m.h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  if (mpg123_open(m.h, ruta.c_str()) != MPG123_OK)
    throw std::runtime_error("mpg123 no pudo abrir " + ruta.string() + ": " + mpg123_strerror(m.h));
  long rate = 0;
  int canales = 0, encoding = 0;
  if (mpg123_getformat(m.h, &rate, &canales, &encoding) != MPG123_OK)
    throw std::runtime_error(std::string("mpg123: ") + mpg123_strerror(m.h));
  mpg123_format_none(m.h);
  mpg123_format(m.h, rate, canales, MPG123_ENC_SIGNED_16);

  AudioDecodificado out;
  out.rate = rate;
  out.canales = canales;
  std::vector<unsigned char> buf(16384);
  while (true) {
    size_t hecho = 0;
    int r = mpg123_read(m.h, buf.data(), buf.size(), &hecho);
    if (hecho > 0) {
      const short* s = reinterpret_cast<const short*>(buf.data());
      out.muestras.insert(out.muestras.end(), s, s + hecho / sizeof(short));
    }
    if (r == MPG123_DONE) break;
    if (r == MPG123_NEW_FORMAT) {
      mpg123_getformat(m.h, &rate, &canales, &encoding);
      out.rate = rate;
      out.canales = canales;
      continue;
    }
    if (r != MPG123_OK) throw std::runtime_error(std::string("mpg123: ") + mpg123_strerror(m.h));
  }
  if (out.muestras.empty() || out.canales <= 0 || out.rate <= 0)
    throw std::runtime_error("el archivo no contiene audio: " + ruta.string());
  return out;
}

void reproducir_mp3(const std::filesystem::path& ruta) {
  AudioDecodificado a = decodificar_mp3(ruta);
  SesionPortAudio pa;
  PaError e = Pa_Initialize();
  if (e != paNoError) throw error_pa("PortAudio", e);
  pa.iniciada = true;
  e = Pa_OpenDefaultStream(&pa.stream, 0, a.canales, paInt16, static_cast<double>(a.rate), paFramesPerBufferUnspecified,
                           nullptr, nullptr);
  if (e != paNoError) {
    pa.stream = nullptr;
    throw error_pa("no se pudo abrir la salida de audio", e);
  }
  e = Pa_StartStream(pa.stream);
  if (e != paNoError) throw error_pa("no se pudo iniciar la salida de audio", e);
  const unsigned long frames = a.muestras.size() / static_cast<size_t>(a.canales);
  const unsigned long bloque = 4096;
  for (unsigned long f = 0; f < frames; f += bloque) {
    unsigned long n = std::min(bloque, frames - f);
    e = Pa_WriteStream(pa.stream, a.muestras.data() + f * static_cast<size_t>(a.canales), n);
    if (e != paNoError && e != paOutputUnderflowed) throw error_pa("error escribiendo audio", e);
  }
  Pa_StopStream(pa.stream);  // returns once the queued audio has been played
}

}  // namespace kelo::telegram
