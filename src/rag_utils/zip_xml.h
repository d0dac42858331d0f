#pragma once
// Reading the parts of an Office Open XML package (DOCX, XLSX): a zip archive of XML
// files, parsed with pugixml. Element names are compared without their namespace
// prefix, so files written with unusual prefixes read the same.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace kelo::rag_utils::ooxml {

// A package part that cannot be read, or a file that is not a package.
class ErrorPaquete : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Paquete {
 public:
  // Throws ErrorPaquete when the file cannot be opened as a zip archive.
  explicit Paquete(const std::filesystem::path& ruta);
  ~Paquete();
  Paquete(const Paquete&) = delete;
  Paquete& operator=(const Paquete&) = delete;

  bool existe(const std::string& nombre) const;
  // The part's bytes, or absent when the archive has no such part. Throws ErrorPaquete
  // on a damaged part, one larger than the size limit, or once the parts read from this
  // package add up to more than the package limit.
  std::optional<std::string> leer(const std::string& nombre) const;
  // The part parsed as XML; throws ErrorPaquete when it is missing or malformed.
  void leer_xml(const std::string& nombre, pugi::xml_document& doc) const;

  // Target of the package's main document relationship (e.g. "xl/workbook.xml"), or
  // `defecto` when the package does not say.
  std::string documento_principal(const std::string& defecto) const;
  // Relationships of a part: (Id, Type, resolved target path inside the package).
  struct Relacion {
    std::string id;
    std::string tipo;
    std::string destino;
  };
  std::vector<Relacion> relaciones(const std::string& parte) const;

 private:
  ::zip* za_ = nullptr;
  mutable uint64_t leido_ = 0;  // uncompressed bytes read so far
};

// Local name of an element (the part after a namespace prefix).
std::string_view local(const pugi::xml_node& n);
// First child with the given local name (empty node when none).
pugi::xml_node hijo(const pugi::xml_node& n, std::string_view nombre);
// Value of an attribute by local name (e.g. "id" finds "r:id"), or "".
std::string atributo(const pugi::xml_node& n, std::string_view nombre);

// Folder part of a path inside the package ("xl/workbook.xml" -> "xl").
std::string carpeta(const std::string& parte);
// Joins a relationship target to the folder of its source part, resolving "." and "..";
// a target starting with "/" is taken from the package root.
std::string resolver(const std::string& base_carpeta, const std::string& destino);

}  // namespace kelo::rag_utils::ooxml
