#pragma once
// Audio the fakes hand out: a quiet 440 Hz tone of a given length.
#include <optional>
#include <string>

namespace kelo::fakes {

// Signed 16-bit little-endian mono samples at 24 kHz.
std::string pcm_24k(double seconds);
// A 24 kHz mono 16-bit WAV whose RIFF and data sizes are 0xFFFFFFFF, as a streamed
// /audio/speech answer has them.
std::string wav_streamed_24k(double seconds);
// The same streamed WAV at another rate and channel count (the tone on every channel).
std::string wav_streamed(double seconds, int rate, int channels);
// A regular 16 kHz mono 16-bit WAV with correct sizes (for uploads in tests).
std::string wav_16k(double seconds);
// The tone encoded by the ffmpeg program: "mp3", "opus" (Ogg), "aac" (ADTS) or "flac".
// Results are cached per length. Absent (with `error`) when ffmpeg is missing or fails.
std::optional<std::string> encoded_tone(const std::string& format, double seconds, std::string* error = nullptr);

}  // namespace kelo::fakes
