#include "audio_y_volumen/voz_local.h"

#include <espeak-ng/speak_lib.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "openai/cliente.h"
#include "util/parada.h"

namespace kelo::audio_y_volumen {

namespace {

// The library keeps one global state: one synthesis at a time, initialised once.
std::mutex g_espeak;
int g_frecuencia = 0;  // 0 before the first use, -1 when the library could not start
// Points into the caller's AudioPcm during a synthesis and is null otherwise; guarded by g_espeak.
std::vector<int16_t>* g_destino = nullptr;

int _recibir_muestras(short* wav, int n, espeak_EVENT*) {
  // The program's stop ends the synthesis (a non-zero answer tells the library to give up).
  if (util::parada_pedida()) return 1;
  if (wav && n > 0 && g_destino) g_destino->insert(g_destino->end(), wav, wav + n);
  return 0;
}

// Least significant byte first, as RIFF demands, whatever the byte order of the machine: 16
// becomes 10 00 00 00.
void _poner_u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void _poner_u16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

AudioPcm sintetizar_voz_local(const std::string& texto) {
  std::lock_guard<std::mutex> lk(g_espeak);
  if (g_frecuencia == 0) {
    // Without DONT_EXIT the library ends the process when its data are missing.
    int f = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    g_frecuencia = f > 0 ? f : -1;
    if (f > 0) espeak_SetSynthCallback(_recibir_muestras);
  }
  if (g_frecuencia < 0) throw std::runtime_error("eSpeak NG no pudo arrancar (¿falta espeak-ng-data?)");
  if (espeak_SetVoiceByName(VOZ_LOCAL) != EE_OK && espeak_SetVoiceByName(VOZ_LOCAL_ALTERNATIVA) != EE_OK)
    throw std::runtime_error("eSpeak NG no tiene voz española");
  AudioPcm audio;
  audio.frecuencia = g_frecuencia;
  audio.canales = 1;
  g_destino = &audio.muestras;
  espeak_ERROR r =
      espeak_Synth(texto.c_str(), texto.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  if (r == EE_OK) r = espeak_Synchronize();
  g_destino = nullptr;
  if (util::parada_pedida()) throw std::runtime_error("voz local interrumpida: KELO se está cerrando");
  if (r != EE_OK) throw std::runtime_error("eSpeak NG no pudo sintetizar el texto");
  if (audio.muestras.empty()) throw std::runtime_error("la voz local no produjo sonido");
  return audio;
}

std::string wav_de_pcm(const AudioPcm& audio) {
  const uint32_t datos = static_cast<uint32_t>(audio.muestras.size() * sizeof(int16_t));
  const uint16_t canales = static_cast<uint16_t>(audio.canales);
  std::string s;
  s.reserve(44 + datos);
  s += "RIFF";
  // The RIFF size leaves out its own 8 bytes: 44 of header minus 8 is 36. 22050 mono samples give
  // 44100 data bytes and 44136 here.
  _poner_u32(s, 36 + datos);
  s += "WAVEfmt ";
  _poner_u32(s, 16);
  _poner_u16(s, 1);  // PCM
  _poner_u16(s, canales);
  _poner_u32(s, static_cast<uint32_t>(audio.frecuencia));
  _poner_u32(s, static_cast<uint32_t>(audio.frecuencia) * canales * 2);
  _poner_u16(s, static_cast<uint16_t>(canales * 2));
  _poner_u16(s, 16);
  s += "data";
  _poner_u32(s, datos);
  for (int16_t m : audio.muestras) _poner_u16(s, static_cast<uint16_t>(m));
  return s;
}

bool _falla_de_servicio(const std::exception& e) {
  // A request cut by the program's stop is no outage: nothing more is said.
  if (util::parada_pedida()) return false;
  const auto* error = dynamic_cast<const openai::ErrorOpenAI*>(&e);
  if (!error) return false;
  return error->status == 0 || error->status == 429 || (error->status >= 500 && error->status <= 599);
}

}  // namespace kelo::audio_y_volumen
