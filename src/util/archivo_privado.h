#pragma once
// Files the program writes under a name of its own (recordings, speech, notes, photos,
// voice notes): a link planted at that name is never followed, and what is written is the
// owner's alone (0600).
#include <filesystem>
#include <string>
#include <string_view>

namespace kelo::util {

// A file open for writing by a descriptor. One that crear made and nobody closed (kept) is
// removed when it goes out of scope.
class ArchivoPrivado {
 public:
  ArchivoPrivado() = default;
  ~ArchivoPrivado();
  ArchivoPrivado(const ArchivoPrivado&) = delete;
  ArchivoPrivado& operator=(const ArchivoPrivado&) = delete;

  // A new file at `ruta`: whatever stood at that name (an old file, a link) is taken away
  // first, never written through, and the file is created anew with mode 0600. Empty text,
  // or the error.
  std::string crear(const std::filesystem::path& ruta);
  // `ruta` opened for appending (created 0600 when missing). A link at the name is refused,
  // and an existing file is made 0600. Empty text, or the error.
  std::string anadir(const std::filesystem::path& ruta);

  // Writes all of `datos`. Empty text, or the error.
  std::string escribir(std::string_view datos);
  // Closes the file and keeps it. Empty text, or the error.
  std::string cerrar();
  // Closes the file and removes it (what crear made and never finished).
  void descartar();

  bool abierto() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Size of what is in the file now.
  long long tamano() const;

 private:
  int fd_ = -1;
  std::filesystem::path ruta_;
  bool creado_ = false;
};

// Writes `contenido` as the whole new `ruta`, mode 0600: a new temporary file in the same
// folder, then a rename over the name (which replaces a link, never follows it). Empty
// text, or the error.
std::string escribir_archivo_privado(const std::filesystem::path& ruta, std::string_view contenido);

}  // namespace kelo::util
