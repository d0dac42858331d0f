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

// Mode of the files and folders that hold personal data.
inline constexpr unsigned MODO_PRIVADO = 0600;
inline constexpr unsigned MODO_CARPETA_PRIVADA = 0700;

// When the `modo` of a save applies.
enum class AplicarModo {
  si_es_nuevo,  // to a file that did not exist; an existing file keeps its permissions
  siempre,      // on every save, whatever mode the file had
};

// Writes `contenido` atomically: a temporary file ".<name>.tmp-<N>" in the same folder,
// flushed and synced, then renamed over `ruta`. Without `modo` a new file gets 0666
// filtered by the umask. Returns an empty text or the error.
std::string escribir_atomico(const std::filesystem::path& ruta, std::string_view contenido,
                             std::optional<unsigned> modo = std::nullopt,
                             AplicarModo aplicar = AplicarModo::si_es_nuevo);

// dump_python(valor, indent) written atomically. Returns an empty text or the error.
std::string guardar_json(const std::filesystem::path& ruta, const json& valor, int indent,
                         std::optional<unsigned> modo = std::nullopt, AplicarModo aplicar = AplicarModo::si_es_nuevo);

// Creates a missing folder (and its missing parents) with mode 0700; an existing folder
// is left as it is. False, with the reason in `ec`, when it cannot be made.
bool crear_carpeta_privada(const std::filesystem::path& carpeta, std::error_code& ec);

// Removes from `carpeta` what interrupted saves left behind: the temporaries
// ".<name>.tmp-<N>" of escribir_atomico, and "<name>.tmp-<pid>" files of a process that
// is no longer running. Returns how many were removed.
size_t borrar_temporales_huerfanos(const std::filesystem::path& carpeta);

// Renames an unreadable file aside as "<name>.bad-<YYYYmmdd-HHMMSS>" so that a later
// save cannot lose it. Returns the new path, or empty when nothing was moved.
std::filesystem::path apartar_archivo_danado(const std::filesystem::path& ruta);

// The top level a state file must have.
enum class FormaJson { cualquiera, objeto, lista };

// Call before rewriting a state file: when `ruta` exists but does not parse as JSON, or
// parses with another top level than `forma`, it is kept aside (apartar_archivo_danado)
// and a console line tells where.
void proteger_si_danado(const std::filesystem::path& ruta, FormaJson forma = FormaJson::cualquiera);

}  // namespace kelo::util
