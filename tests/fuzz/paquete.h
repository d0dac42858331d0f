#pragma once
// Office packages (DOCX, XLSX) from fuzz input. Most inputs are a readable list of parts,
// packed here into a real zip archive, so that the fuzzer changes the XML and not the
// compressed bytes:
//
//   @@ [Content_Types].xml
//   <?xml ...?><Types .../>
//   @@ xl/sharedStrings.xml *1000
//   <si><t>x</t></si>
//
// A part begins with a line "@@ <name>" and holds everything up to the next such line;
// "*N" after the name repeats the content N times (a small input for a large part, which
// the archive compresses well: a zip bomb in small); a line with the same name as the part
// before continues that part. An input that starts as a zip
// archive ("PK\3\4") is written as it is, so that the archive format itself is fuzzed too.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kelo::fuzz {

// Largest total of part bytes one input may expand to (keeps each run short).
inline constexpr size_t LIMITE_EXPANSION = 16u * 1024 * 1024;

// Writes the package for `entrada` to `ruta`.
void escribir_paquete(const std::filesystem::path& ruta, std::string_view entrada);

}  // namespace kelo::fuzz
