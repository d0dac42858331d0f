#pragma once
// Workbooks (.xlsx through libzip + pugixml, .xls through FreeXL) read as stored cell
// values: a formula cell gives the value last computed and saved with the file.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelo::rag_utils {

struct Celda {
  enum class Tipo { VACIA, ENTERO, DECIMAL, TEXTO, BOOLEANO, FECHA };
  Tipo tipo = Tipo::VACIA;
  std::string texto;  // ENTERO: its digits; TEXTO: the text; FECHA: the date/time text
  double numero = 0;  // DECIMAL
  bool booleano = false;

  static Celda entero(std::string digitos);
  static Celda decimal(double v);
  static Celda de_texto(std::string t);
  static Celda de_booleano(bool b);
  static Celda fecha(std::string t);
};

// The cell as it appears in the extracted text: empty for an empty cell; a decimal
// keeps its fraction ("4521.0"); booleans "True"/"False"; date-times
// "YYYY-MM-DD HH:MM:SS".
std::string texto_plano_celda(const Celda& c);

// The cell as the exact-code search sees it: empty for an empty cell, a whole-valued
// decimal without its fraction ("4521"), anything else its plain text, trimmed.
std::string _normalizar_celda_excel(const Celda& c);

struct HojaLibro {
  std::string nombre;
  // Every row of the sheet from A1 to its last used row and column, empty rows included;
  // every row has the same number of cells.
  std::vector<std::vector<Celda>> filas;
};

// The workbook cannot be opened or read; what() tells why.
class ErrorLibro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads every worksheet in workbook order (.xlsx/.xlsm by content, .xls by name).
std::vector<HojaLibro> leer_libro(const std::filesystem::path& ruta);

// Serial day number of a spreadsheet date (1900 or 1904 system) as the text a cell
// shows: "HH:MM:SS" below one day, else "YYYY-MM-DD HH:MM:SS" (microseconds appended
// when present). Empty when out of range.
std::string _texto_fecha_serial(double valor, bool sistema_1904);
// True when an Excel number format shows a date or a time.
bool _es_formato_fecha(const std::string& formato);
// True when a number format shows elapsed time ("[h]:mm:ss").
bool _es_formato_duracion(const std::string& formato);

}  // namespace kelo::rag_utils
