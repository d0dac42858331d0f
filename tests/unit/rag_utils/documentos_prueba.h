#pragma once
// Real document files written by the tests themselves: XLSX and DOCX packages (zip +
// XML through libzip), PDFs with text or with only an image, and XLS workbooks through
// the xlwt writer of Debian's python3-xlwt.
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelo::test {

// Writes a zip archive holding the given parts (name, bytes).
void escribir_zip(const std::filesystem::path& ruta, const std::vector<std::pair<std::string, std::string>>& partes);

struct HojaXlsx {
  std::string nombre;
  std::string sheet_data;  // the XML inside <sheetData>
};

// An XLSX package. `cadenas` become sharedStrings.xml; `estilos` is the whole
// styles.xml (none when empty); `fecha1904` sets the 1904 date system.
void escribir_xlsx(const std::filesystem::path& ruta, const std::vector<HojaXlsx>& hojas,
                   const std::vector<std::string>& cadenas = {}, const std::string& estilos = "",
                   bool fecha1904 = false);

// One cell value for escribir_xlsx_simple: empty, a number written as given (e.g.
// "4521.0"), or a text (inline string).
struct Numero {
  std::string v;
};
using ValorCelda = std::variant<std::monostate, Numero, std::string>;
using FilasXlsx = std::vector<std::vector<ValorCelda>>;
// Sheets of rows starting at A1; empty values write no cell.
void escribir_xlsx_simple(const std::filesystem::path& ruta,
                          const std::vector<std::pair<std::string, FilasXlsx>>& hojas);

// A DOCX package with the given body XML (w: prefix).
void escribir_docx(const std::filesystem::path& ruta, const std::string& cuerpo);
std::string docx_parrafo(const std::string& texto);
std::string docx_tabla(const std::vector<std::vector<std::string>>& filas);

// A PDF with one page per entry; each page holds its lines (Latin-1 text, Helvetica).
void escribir_pdf_texto(const std::filesystem::path& ruta, const std::vector<std::vector<std::string>>& paginas);
// A one-page PDF holding only an image.
void escribir_pdf_imagen(const std::filesystem::path& ruta);

// An XLS workbook from a Python snippet that fills the xlwt workbook `wb`
// (e.g. "ws = wb.add_sheet('Clientes'); ws.write(0, 0, 4521.0)"). False when the writer
// is not installed.
bool escribir_xls(const std::filesystem::path& ruta, const std::string& codigo_python);

// Sets a file's modification time (seconds since the epoch, with nanoseconds).
void fijar_mtime(const std::filesystem::path& ruta, long long segundos, long nanos = 0);

}  // namespace kelo::test
