#pragma once
// The local voice: Spanish speech made on this computer with eSpeak NG, heard when the
// speech service cannot be reached, so that reminders, answers and announcements are
// still spoken with the internet down.
#include <exception>
#include <string>

#include "audio_y_volumen/reproduccion.h"

namespace kelo::audio_y_volumen {

// The Latin American Spanish voice, or the generic Spanish one where it is missing.
inline constexpr const char* VOZ_LOCAL = "es-419";
inline constexpr const char* VOZ_LOCAL_ALTERNATIVA = "es";

// Synthesises the text with the local voice: 16-bit mono PCM at the library's rate.
// Throws std::runtime_error when the library, its data or a Spanish voice is missing.
AudioPcm sintetizar_voz_local(const std::string& texto);

// The PCM as the bytes of a RIFF WAV file (16-bit).
std::string wav_de_pcm(const AudioPcm& audio);

// True for the failures of the speech service that the local voice stands in for: no
// connection or a time-out, a server error (5xx), a rate limit (429). A refused key or a
// malformed request is not an outage.
bool _falla_de_servicio(const std::exception& e);

}  // namespace kelo::audio_y_volumen
