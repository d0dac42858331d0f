#pragma once
// The documents folder: which files count as documents, their text, the
// modification-time registry and the loading of new or changed documents.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json_archivo.h"

namespace kelo::rag_utils {
struct EntradaCache;
}

namespace kelo::rag_utils {

inline constexpr const char* MODELO_EMBEDDINGS = "text-embedding-3-small";
inline constexpr size_t CHUNK_SIZE = 900;
inline constexpr size_t CHUNK_OVERLAP = 150;
inline constexpr size_t K_RESULTADOS = 12;
inline constexpr const char* MODELO_CHATGPT_DOCS = "gpt-4.1-mini";

// Locations under BASE_DIR.
std::filesystem::path RUTA_DOCS();      // documentos
std::filesystem::path RUTA_INDEX();     // faiss_index
std::filesystem::path RUTA_REGISTRO();  // registro_docs.json

struct Metadatos {
  std::string source;  // bare file name
  std::string ruta;    // full path
};

// One readable document: its whole text and where it came from.
struct Documento {
  std::string texto;
  Metadatos metadata;
};

// Registry: bare file name -> modification time text, in listing order.
using RegistroDocs = util::json;

// Bare names of the valid documents in folder-listing order: regular files directly in
// the folder, not "~$..." lock files, ending (any case) in .txt .pdf .docx .xlsx .xls.
// Creates a missing folder (with its console line) and then gives nothing. Documents
// inside subfolders are left out, and the first listing that finds some says how many.
std::vector<std::string> obtener_archivos_validos();

// The registry file, or an empty registry when missing or unreadable.
RegistroDocs leer_registro();
// Writes the registry (4-space indent, non-ASCII as is). Throws std::runtime_error.
void guardar_registro(const RegistroDocs& registro);

// Modification time in seconds as the shortest decimal text that reads back to the same
// double ("1702551234.5678911", "1702551234.0"). Throws std::filesystem::filesystem_error.
std::string _formatear_mtime(const std::filesystem::path& ruta);

// Text extractors (full path). All but the workbook one throw on failure.
std::string extraer_texto_txt(const std::filesystem::path& ruta);
std::string extraer_texto_pdf(const std::filesystem::path& ruta);
// A workbook that cannot be opened prints its console line and gives "".
std::string extraer_texto_excel(const std::filesystem::path& ruta);
std::string extraer_texto_docx(const std::filesystem::path& ruta);

// The record of one document by bare name, or absent when unreadable or without text.
// With `leido`, also what the exact-code search needs of the file, when it was read whole
// and did not change meanwhile (its `contenido` stays null otherwise).
std::optional<Documento> construir_documento_desde_archivo(const std::string& archivo, EntradaCache* leido = nullptr);

// (records of new or changed files, new registry of every valid file); with `leidos`, the
// searchable contents of the files read.
std::pair<std::vector<Documento>, RegistroDocs> cargar_documentos_modificados(
    std::vector<EntradaCache>* leidos = nullptr);
// (records of every valid file, new registry of every valid file)
std::pair<std::vector<Documento>, RegistroDocs> cargar_todos_los_documentos_existentes(
    std::vector<EntradaCache>* leidos = nullptr);

// Seconds between progress lines while reading and embedding many documents.
void fijar_intervalo_progreso(double segundos);
double intervalo_progreso();

}  // namespace kelo::rag_utils
