/*
 * Decodes an MP3 completely into memory as 16-bit samples, then hands them to the audio output and
 * blocks until the sound has ended. The chime takes the same path with a fixed resource name.
 * Failures travel up as exceptions and are turned into a log line just for the chime, so other
 * callers must catch them.
 */
#include "audio_y_volumen/timbre.h"

#include <mpg123.h>

#include <mutex>
#include <stdexcept>

#include "audio_y_volumen/reproduccion.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::audio_y_volumen {

namespace {

std::once_flag g_mpg123_init;

// Owns the decoder handle, so that each throw during decoding still closes and frees it.
struct Mpg123 {
  mpg123_handle* h = nullptr;
  ~Mpg123() {
    if (h) {
      mpg123_close(h);
      mpg123_delete(h);
    }
  }
};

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
  // The accepted formats are cleared and a single one is put back: the file's own rate and
  // channels with 16-bit samples. The read loop relies on this when it views the bytes as int16_t.
  mpg123_format_none(m.h);
  mpg123_format(m.h, rate, canales, MPG123_ENC_SIGNED_16);

  AudioDecodificado out;
  out.rate = rate;
  out.canales = canales;
  std::vector<unsigned char> buf(16384);
  while (true) {
    size_t hecho = 0;
    int r = mpg123_read(m.h, buf.data(), buf.size(), &hecho);
    // Samples are stored before the result is looked at, because the read that reports the end or
    // a new format may also deliver data. A full buffer of 16384 bytes gives 8192 samples.
    if (hecho > 0) {
      const int16_t* s = reinterpret_cast<const int16_t*>(buf.data());
      out.muestras.insert(out.muestras.end(), s, s + hecho / sizeof(int16_t));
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
  audio_y_volumen::AudioPcm pcm;
  pcm.frecuencia = static_cast<int>(a.rate);
  pcm.canales = a.canales;
  pcm.muestras.assign(a.muestras.begin(), a.muestras.end());
  auto reproduccion = audio_y_volumen::reproducir(std::move(pcm));
  reproduccion->esperar();
}

void tocar_timbre() {
  const std::filesystem::path ruta = util::_resolver_recurso("timbre.mp3");
  std::error_code ec;
  // A missing chime is normal and stays silent; the error_code form keeps a failed lookup from
  // throwing.
  if (!std::filesystem::is_regular_file(ruta, ec)) return;
  try {
    reproducir_mp3(ruta);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error reproduciendo timbre: ") + e.what());
  }
}

}  // namespace kelo::audio_y_volumen
