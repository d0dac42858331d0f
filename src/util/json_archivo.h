#pragma once
// JSON state files: ordered keys, non-ASCII written as itself, the exact text that
// Python's json.dump(obj, f, indent=N, ensure_ascii=False) writes, saved atomically.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelo::util {

using json = nlohmann::ordered_json;

// Python's repr() of a float: shortest round-trip digits; fixed notation with ".0" for
// whole values, exponent notation below 1e-4 and from 1e16 ("1e+16", "1.5e-05").
std::string repr_float(double v);

// json.dumps(obj, indent=N, ensure_ascii=False); indent < 0 gives the one-line form
// with ", " and ": " separators (json.dumps(obj, ensure_ascii=False)).
std::string dump_python(const json& valor, int indent = -1);

struct ResultadoJson {
  std::optional<json> valor;  // absent on failure
  std::string error;          // why it failed: missing file, syntax error ...
  bool existe = true;         // false when the file does not exist
  explicit operator bool() const { return valor.has_value(); }
};

// Deepest nesting of arrays and objects accepted from a file or a reply; deeper text is
// refused as malformed.
inline constexpr size_t PROFUNDIDAD_MAXIMA_JSON = 256;

// Reads and parses a JSON file (UTF-8, a leading BOM is skipped).
ResultadoJson cargar_json(const std::filesystem::path& ruta);
// Parses text; the error holds the parser's message.
ResultadoJson parsear_json(std::string_view texto);

// Writes `contenido` atomically: a temporary file in the same folder, flushed and
// synced, then renamed over `ruta`. `modo` (e.g. 0600) applies to a new file; an
// existing file keeps its permissions. Returns an empty text or the error.
std::string escribir_atomico(const std::filesystem::path& ruta, std::string_view contenido,
                             std::optional<unsigned> modo = std::nullopt);

// dump_python(valor, indent) written atomically. Returns an empty text or the error.
std::string guardar_json(const std::filesystem::path& ruta, const json& valor, int indent,
                         std::optional<unsigned> modo = std::nullopt);

// Renames an unreadable file aside as "<name>.bad-<YYYYmmdd-HHMMSS>" so that a later
// save cannot lose it. Returns the new path, or empty when nothing was moved.
std::filesystem::path apartar_archivo_danado(const std::filesystem::path& ruta);

// Call before rewriting a state file: when `ruta` exists but does not parse as JSON,
// it is kept aside (apartar_archivo_danado) and a console line tells where.
void proteger_si_danado(const std::filesystem::path& ruta);

}  // namespace kelo::util
