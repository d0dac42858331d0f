#pragma once
// Storage of a read electricity bill: its image under `imagenes` and one record in the
// notes file, so that the document answers know about it.
#include <filesystem>
#include <optional>
#include <string>

#include "skills/recibo_luz.h"

namespace kelo::skills {

// A text made safe for a file name: absent or empty gives "UNK"; line breaks become
// blanks, everything outside [a-zA-Z0-9-_. ] is dropped, blanks become "_", "_" is
// trimmed at both ends and the result is cut to max_len characters.
std::string _safe(const std::optional<std::string>& s, size_t max_len = 60);

// The bill record line block appended to the notes file (leading and trailing line feed).
std::string _nota_recibo(const ReciboLuz& meta, const std::string& ts_iso, const std::filesystem::path& img_path);

// Writes the image and appends the bill note (flushed and forced to disk). Throws
// std::runtime_error when either cannot be written. Gives the record back.
ReciboLuz guardar_recibo_luz(const ReciboLuz& meta, const std::string& image_bytes, const std::string& ext = ".jpg");

// Path of the last bill image written by guardar_recibo_luz on this thread (tests, logs).
std::filesystem::path ultima_imagen_recibo();

}  // namespace kelo::skills
