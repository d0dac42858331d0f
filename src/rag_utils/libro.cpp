/*
 * Reads an Excel workbook into sheets of typed cells and turns cells into text. leer_libro picks
 * the reader by extension: one walks the XLSX package with its shared strings and styles, the
 * other asks FreeXL for the cells of an XLS. Both collect a sparse list of cells with 1-based
 * positions, which armar_hoja lays out as rows. One cell budget is handed from sheet to sheet of a
 * workbook, so earlier sheets leave less for later ones. Dates and durations become text while
 * reading, because the date system and the styles are known only then.
 */
#include "rag_utils/libro.h"

#include <freexl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "rag_utils/zip_xml.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::rag_utils {

namespace fs = std::filesystem;

// The digits stay as text, so a long integer keeps them all; a double would round beyond 2^53.
Celda Celda::entero(std::string digitos) {
  Celda c;
  c.tipo = Tipo::ENTERO;
  c.texto = std::move(digitos);
  return c;
}
Celda Celda::decimal(double v) {
  Celda c;
  c.tipo = Tipo::DECIMAL;
  c.numero = v;
  return c;
}
Celda Celda::de_texto(std::string t) {
  Celda c;
  c.tipo = Tipo::TEXTO;
  c.texto = std::move(t);
  return c;
}
Celda Celda::de_booleano(bool b) {
  Celda c;
  c.tipo = Tipo::BOOLEANO;
  c.booleano = b;
  return c;
}
// Takes a date, time or duration already written out; nothing later converts it again.
Celda Celda::fecha(std::string t) {
  Celda c;
  c.tipo = Tipo::FECHA;
  c.texto = std::move(t);
  return c;
}

// The default branch covers integers, texts and dates, whose text was fixed when the cell was
// made.
std::string texto_plano_celda(const Celda& c) {
  switch (c.tipo) {
    case Celda::Tipo::VACIA:
      return "";
    case Celda::Tipo::DECIMAL:
      return util::repr_float(c.numero);
    case Celda::Tipo::BOOLEANO:
      return c.booleano ? "True" : "False";
    default:
      return c.texto;
  }
}

// Drops the fraction of whole decimals, so 4521.0 from an XLS and 4521 from an XLSX both give
// "4521", while 2.5 keeps its decimals. Other cells give their plain text, trimmed.
std::string _normalizar_celda_excel(const Celda& c) {
  if (c.tipo == Celda::Tipo::VACIA) return "";
  if (c.tipo == Celda::Tipo::DECIMAL && std::isfinite(c.numero) && c.numero == std::floor(c.numero)) {
    // The largest double has 309 digits before the point, so the buffer holds it with its sign and
    // terminator.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", c.numero);
    std::string s = buf;
    // Negative zero passes the whole-number test and prints with its sign.
    if (s == "-0") s = "0";
    return s;
  }
  return util::trim(texto_plano_celda(c));
}

// ---------------------------------------------------------------------------------
// Dates

namespace {

std::string dos(long long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%02lld", v);
  return b;
}

// Whole seconds get no fraction; otherwise there are six digits, so 500000 gives ".500000".
std::string sufijo_micro(long long micro) {
  if (micro == 0) return "";
  char b[16];
  std::snprintf(b, sizeof b, ".%06lld", micro);
  return b;
}

// Expects a time within one day, 0 to 86399999. For 37230500 the 37230 whole seconds give
// "10:20:30" and the remaining 500 ms add ".500000".
std::string hora_texto(long long ms_del_dia) {
  long long s = ms_del_dia / 1000;
  return dos(s / 3600) + ":" + dos(s / 60 % 60) + ":" + dos(s % 60) + sufijo_micro(ms_del_dia % 1000 * 1000);
}

}  // namespace

// Gives date and time, only the time for serials from 0 up to 1, or an empty text when the value
// has no date with a four-digit year. In the 1900 system 45296.5 splits into day 45296 and
// 43200000 ms, which is "2024-01-05 12:00:00".
std::string _texto_fecha_serial(double valor, bool sistema_1904) {
  using namespace std::chrono;
  // Keeps the integer conversions below in range. Year 9999 ends before serial 3 million, so no
  // writable date is lost.
  if (!std::isfinite(valor) || std::fabs(valor) > 4e6) return "";
  // Rounding down rather than towards zero keeps the day fraction non-negative: -0.25 is day -1
  // plus 18 hours.
  double dia = std::floor(valor);
  // Milliseconds of the day fraction, rounded half to even as the usual readers do.
  long long ms = static_cast<long long>(std::nearbyint((valor - dia) * 86400000.0));
  // A fraction that rounds up to a full day is not a time of day any more; it goes on and is
  // carried into the date below.
  if (valor >= 0 && valor < 1 && ms < 86400000) return hora_texto(ms);
  long long dias = static_cast<long long>(dia);
  // The 1900 system counts a 29 February 1900 that never existed: serials below 60
  // are one day off.
  if (!sistema_1904 && valor > 0 && valor < 60) dias += 1;
  // Rounding can reach 24:00:00, which hora_texto would print as hour 24.
  if (ms >= 86400000) {
    dias += 1;
    ms -= 86400000;
  }
  // Counting from 30 December 1899 puts serial 61 on 1 March 1900 and later serials on their real
  // dates. In the 1904 system day 0 is the epoch itself.
  sys_days epoch = sistema_1904 ? sys_days(year{1904} / January / 1) : sys_days(year{1899} / December / 30);
  year_month_day f{epoch + days{dias}};
  int a = static_cast<int>(f.year());
  if (a < 1 || a > 9999) return "";
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u ", a, static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day()));
  return b + hora_texto(ms);
}

namespace {

// Later sections format negative numbers, zero and text, so the first one decides what kind of
// value the style shows.
std::string primera_seccion(const std::string& formato) {
  auto p = formato.find(';');
  return p == std::string::npos ? formato : formato.substr(0, p);
}

}  // namespace

// Looks for a date letter in what remains after the removal: "[Red]0.00" leaves none, "dd/mm/yyyy"
// does. Elapsed-time formats such as "[h]:mm" pass as well, so a caller that tells the two apart
// has to ask _es_formato_duracion first.
bool _es_formato_fecha(const std::string& formato) {
  if (formato.empty()) return false;
  // Quoted text, bracketed sections other than elapsed-time units, escaped characters
  // and padding/fill markers do not make a format a date.
  static const util::Regex quitar(R"re("[^"]*"|\[(?!hh?\]|mm?\]|ss?\])[^\]]*\]|\\.|_.|\*.)re");
  std::string f = quitar.sub("", primera_seccion(formato));
  return util::re::search(R"([dmhysDMHYS])", f).has_value();
}

// The brackets mark a unit that counts on instead of wrapping, so "[h]:mm:ss" matches and
// "h:mm:ss" does not.
bool _es_formato_duracion(const std::string& formato) {
  return util::re::search(R"(\[hh?\](:mm(:ss(\.0*)?)?)?|\[mm?\](:ss(\.0*)?)?|\[ss?\](\.0*)?)", primera_seccion(formato))
      .has_value();
}

namespace {

// Writes days apart from the time and leaves the hours unpadded: 1.5 gives "1 day, 12:00:00" and
// 0.0625 gives "1:30:00".
std::string texto_duracion(double valor) {
  long long total = static_cast<long long>(std::nearbyint(valor * 86400000.0));
  // Days round down for negative values too, so the remainder is never negative: -0.25 is
  // -21600000 ms, hence -1 day and 64800000 ms, written "-1 day, 18:00:00".
  long long dias = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
  long long resto = total - dias * 86400000;
  long long s = resto / 1000;
  std::string out;
  if (dias != 0) out = std::to_string(dias) + (std::llabs(dias) == 1 ? " day, " : " days, ");
  return out + std::to_string(s / 3600) + ":" + dos(s / 60 % 60) + ":" + dos(s % 60) +
         sufijo_micro(resto % 1000 * 1000);
}

// Built-in number formats that show dates or times (ids 14-22 and 45-47 of every
// locale; 27-36 and 50-58 are the East Asian date formats).
std::optional<std::string> formato_integrado(int id) {
  static const std::map<int, std::string> codigos = {{14, "mm-dd-yy"}, {15, "d-mmm-yy"},   {16, "d-mmm"},
                                                     {17, "mmm-yy"},   {18, "h:mm AM/PM"}, {19, "h:mm:ss AM/PM"},
                                                     {20, "h:mm"},     {21, "h:mm:ss"},    {22, "m/d/yy h:mm"},
                                                     {45, "mm:ss"},    {46, "[h]:mm:ss"},  {47, "mmss.0"}};
  auto it = codigos.find(id);
  if (it != codigos.end()) return it->second;
  // The code only serves to classify the style and never lays out the text, so one date code
  // stands for all these ids.
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return std::string("yyyy-mm-dd");
  return std::nullopt;
}

// ---------------------------------------------------------------------------------
// XLSX

// "_x000D_" escapes of characters that XML cannot hold.
std::string desescapar_ooxml(const std::string& s) {
  // Spares text without an escape the regex pass.
  if (s.find("_x") == std::string::npos) return s;
  static const util::Regex re(R"(_x([0-9A-Fa-f]{4})_)");
  return re.sub(
      [](const util::Match& m) {
        // The pattern admits exactly four hex digits, so the conversion can neither fail nor
        // overflow; "_x000D_" gives a carriage return.
        char32_t cp = static_cast<char32_t>(std::stoul(m.group(1), nullptr, 16));
        return util::a_utf8(cp);
      },
      s);
}

// Text of a shared string or an inline string: its plain <t>, or the <t> of every rich
// text run; phonetic runs are left out.
std::string texto_cadena(const pugi::xml_node& si) {
  std::string out;
  for (auto c : si.children()) {
    auto n = ooxml::local(c);
    if (n == "t") {
      out += c.text().get();
    } else if (n == "r") {
      for (auto t : c.children())
        if (ooxml::local(t) == "t") out += t.text().get();
    }
  }
  // Unescaping the joined text also catches an escape split between two runs.
  return desescapar_ooxml(out);
}

// Splits a reference such as "$AB$12" into 1-based row 12 and column 28. The outputs are written
// only on success, so after a false result the caller must not read them.
bool parsear_referencia(const char* r, long& fila, long& col) {
  long c = 0, f = 0;
  const char* p = r;
  while (*p == '$') ++p;
  int letras = 0;
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
    // Letters are base-26 digits from 1 to 26, and clearing bit 0x20 turns lower case into upper
    // case: "AB" is 1 * 26 + 2 = 28.
    c = c * 26 + ((*p & ~0x20) - 'A' + 1);
    ++p;
    // The caps on letters and digits also keep both sums far from overflow.
    if (++letras > 3) return false;
  }
  while (*p == '$') ++p;
  int digitos = 0;
  while (*p >= '0' && *p <= '9') {
    f = f * 10 + (*p - '0');
    ++p;
    if (++digitos > 7) return false;
  }
  // Trailing characters, a missing part or row 0 make the reference invalid.
  if (*p != '\0' || letras == 0 || digitos == 0 || f == 0) return false;
  fila = f;
  col = c;
  return true;
}

// Normalises an integer that es_entero_plano accepted without passing through a number type:
// "+007" gives "7", "-0" gives "0". The zero-skipping loop stops before the last digit, so "000"
// still leaves "0".
std::string entero_texto(const std::string& v) {
  std::string s = util::trim(v);
  bool neg = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  while (i + 1 < s.size() && s[i] == '0') ++i;
  std::string d = s.substr(i);
  if (d == "0") neg = false;
  return (neg ? "-" : "") + d;
}

// Accepts an optional sign and at least one digit. "12.0" and "1E5" are refused, so they are read
// as decimals, and so are an empty text and a lone sign.
bool es_entero_plano(const std::string& v) {
  std::string s = util::trim(v);
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Largest sheet area materialised with its empty rows; beyond it only rows that hold a
// cell are kept, so a stray far-away cell cannot make a huge text.
constexpr long long LIMITE_CELDAS = 5'000'000;
// Most cells (empty ones included) materialised for a whole workbook, and most cells or
// shared strings read from it: a few compressed bytes can name a far-away cell in each of
// many rows, or the same sheet many times, and would otherwise take minutes and gigabytes.
constexpr long long LIMITE_CELDAS_LIBRO = 5'000'000;

// Never returns, so the code after a call can rely on the limit being respected.
[[noreturn]] void demasiado_grande(const std::string& que) {
  throw ErrorLibro(que + " es demasiado grande (más de " + std::to_string(LIMITE_CELDAS_LIBRO) + " celdas)");
}

// Sparse form of a cell, with row and column counted from 1.
struct CeldaLeida {
  long fila, col;
  Celda celda;
};

// `presupuesto`: cells the workbook may still materialise; what this sheet takes is
// subtracted.
HojaLibro armar_hoja(std::string nombre, std::vector<CeldaLeida>& celdas, long max_fila, long max_col,
                     const std::string& ruta, long long& presupuesto) {
  // Needs max_fila and max_col to cover every cell in the list, since the full layout indexes with
  // them unchecked. The cells are moved out of the list, and of two cells at one position the
  // later wins. Without cells the sheet keeps its name and has no rows.
  HojaLibro h;
  h.nombre = std::move(nombre);
  if (celdas.empty() || max_fila <= 0 || max_col <= 0) return h;
  const long long area = static_cast<long long>(max_fila) * max_col;
  // A sheet that no longer fits the remaining budget is also reduced to its rows with data before
  // giving up. Two cells in rows 1 and 1048576 of a sheet 16384 columns wide then take 2 * 16384 =
  // 32768 cells instead of some 17 thousand million.
  bool compacta = area > LIMITE_CELDAS || area > presupuesto;
  if (compacta) {
    long ancho = std::min<long>(max_col, 16384);
    std::set<long> con_datos;
    for (const auto& c : celdas) con_datos.insert(c.fila);
    const long long necesarias = static_cast<long long>(con_datos.size()) * ancho;
    // Checked before any row is allocated; the subtraction then cannot leave the budget negative.
    if (necesarias > presupuesto) demasiado_grande("la hoja '" + h.nombre + "'");
    presupuesto -= necesarias;
    util::log("⚠️ La hoja '" + h.nombre + "' de " + ruta + " es muy grande; se leen solo sus filas con datos.");
    // The ordered map keeps the rows in sheet order, but the gaps between them close, so a row's
    // place in the result no longer tells its number in the sheet.
    std::map<long, std::vector<Celda>> filas;
    for (auto& c : celdas) {
      auto& fila = filas[c.fila];
      // An empty vector means the row is new, because the width is at least 1.
      if (fila.empty()) fila.resize(static_cast<size_t>(ancho));
      if (c.col <= ancho) fila[static_cast<size_t>(c.col - 1)] = std::move(c.celda);
    }
    for (auto& [_, f] : filas) h.filas.push_back(std::move(f));
    return h;
  }
  // The area fits here, as a larger one would have taken the compact branch.
  presupuesto -= area;
  h.filas.assign(static_cast<size_t>(max_fila), std::vector<Celda>(static_cast<size_t>(max_col)));
  for (auto& c : celdas) h.filas[static_cast<size_t>(c.fila - 1)][static_cast<size_t>(c.col - 1)] = std::move(c.celda);
  return h;
}

struct Estilos {
  // Per cell style index: 0 plain, 1 date/time, 2 elapsed time.
  std::vector<char> clase;
};

// Resolves each cell style to a class through its number format. Id 14 becomes "mm-dd-yy" and
// class 1, id 46 becomes "[h]:mm:ss" and class 2, and an id without a known code stays 0. Without
// a styles part the list is empty and numbers are read as plain.
Estilos leer_estilos(const ooxml::Paquete& pq, const std::string& ruta_estilos) {
  Estilos e;
  if (ruta_estilos.empty() || !pq.existe(ruta_estilos)) return e;
  pugi::xml_document doc;
  pq.leer_xml(ruta_estilos, doc);
  auto raiz = ooxml::hijo(doc, "styleSheet");
  std::unordered_map<int, std::string> propios;
  for (auto nf : ooxml::hijo(raiz, "numFmts").children()) {
    if (ooxml::local(nf) != "numFmt") continue;
    propios[std::atoi(ooxml::atributo(nf, "numFmtId").c_str())] = ooxml::atributo(nf, "formatCode");
  }
  for (auto xf : ooxml::hijo(raiz, "cellXfs").children()) {
    if (ooxml::local(xf) != "xf") continue;
    int id = std::atoi(ooxml::atributo(xf, "numFmtId").c_str());
    std::optional<std::string> codigo;
    // A format defined in the workbook takes precedence over the built-in one with the same id.
    if (auto it = propios.find(id); it != propios.end())
      codigo = it->second;
    else
      codigo = formato_integrado(id);
    char clase = 0;
    if (codigo) {
      // Durations are tested first because their formats pass the date test too.
      if (_es_formato_duracion(*codigo))
        clase = 2;
      else if (_es_formato_fecha(*codigo))
        clase = 1;
    }
    // Every xf adds an entry, plain ones included, because cells refer to styles by position.
    e.clase.push_back(clase);
  }
  return e;
}

// Cells name a shared string by its position, so an empty string still takes its place in the
// list. A workbook without the table gives an empty list.
std::vector<std::string> leer_cadenas(const ooxml::Paquete& pq, const std::string& ruta) {
  std::vector<std::string> out;
  if (ruta.empty() || !pq.existe(ruta)) return out;
  pugi::xml_document doc;
  pq.leer_xml(ruta, doc);
  for (auto si : ooxml::hijo(doc, "sst").children()) {
    if (ooxml::local(si) != "si") continue;
    if (static_cast<long long>(out.size()) >= LIMITE_CELDAS_LIBRO) demasiado_grande("la tabla de textos del libro");
    out.push_back(texto_cadena(si));
  }
  return out;
}

// Drops fraction and zone, and gives a bare date midnight, so "2024-01-05" becomes "2024-01-05
// 00:00:00" like a date made from a serial. Text that does not begin with a date is returned
// unchanged.
std::string fecha_iso_texto(const std::string& v) {
  // "2024-01-05T10:20:30(.fff)(Z)" or a bare date.
  auto m = util::re::match(R"((\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}:\d{2}))?)", v);
  if (!m) return v;
  return m->group(1) + " " + (m->matched(2) ? m->group(2) : std::string("00:00:00"));
}

// Walks rows and cells in file order, settles the position and then the type of each cell, and
// passes the list to armar_hoja. Positions are optional in the XML, so counters for the current
// row and column fill the gaps.
HojaLibro leer_hoja_xlsx(const ooxml::Paquete& pq, const std::string& parte, std::string nombre,
                         const std::vector<std::string>& cadenas, const Estilos& estilos, bool s1904,
                         const std::string& ruta, long long& presupuesto) {
  pugi::xml_document doc;
  pq.leer_xml(parte, doc);
  auto raiz = ooxml::hijo(doc, "worksheet");
  if (!raiz) throw ErrorLibro("la hoja '" + nombre + "' no es una hoja de cálculo válida");
  std::vector<CeldaLeida> celdas;
  long max_fila = 0, max_col = 0;
  long fila_actual = 0;
  for (auto row : ooxml::hijo(raiz, "sheetData").children()) {
    if (ooxml::local(row) != "row") continue;
    std::string rr = ooxml::atributo(row, "r");
    // A row without a number, or with one outside the sheet limits, follows the previous row.
    long f = rr.empty() ? fila_actual + 1 : std::atol(rr.c_str());
    if (f <= 0 || f > 1048576) f = fila_actual + 1;
    fila_actual = f;
    long col_actual = 0;
    for (auto c : row.children()) {
      if (ooxml::local(c) != "c") continue;
      long cf = f, cc = col_actual + 1;
      std::string ref = ooxml::atributo(c, "r");
      if (!ref.empty()) {
        long pf, pc;
        // A valid reference overrides the counted position, row included. After "C5", a cell
        // without a reference lands in column 4.
        if (parsear_referencia(ref.c_str(), pf, pc)) {
          cf = pf;
          cc = pc;
        }
      }
      // Columns beyond XFD, the last one of the format, are dropped and do not move the column
      // counter.
      if (cc > 16384) continue;
      col_actual = cc;
      std::string t = ooxml::atributo(c, "t");
      auto v = ooxml::hijo(c, "v");
      Celda celda;
      if (t == "inlineStr") {
        auto is = ooxml::hijo(c, "is");
        if (is) celda = Celda::de_texto(texto_cadena(is));
      } else if (v) {
        std::string val = v.text().get();
        if (t == "s") {
          long idx = std::atol(val.c_str());
          // An index outside the table leaves the cell empty instead of failing the sheet.
          if (idx >= 0 && static_cast<size_t>(idx) < cadenas.size())
            celda = Celda::de_texto(cadenas[static_cast<size_t>(idx)]);
        } else if (t == "str" || t == "e") {
          celda = Celda::de_texto(desescapar_ooxml(val));
        } else if (t == "b") {
          celda = Celda::de_booleano(util::trim(val) == "1" || util::trim(val) == "true");
        } else if (t == "d") {
          celda = Celda::fecha(fecha_iso_texto(util::trim(val)));
        } else {
          std::string sv = util::trim(val);
          if (!sv.empty()) {
            std::string s_attr = ooxml::atributo(c, "s");
            char clase = 0;
            if (!s_attr.empty()) {
              long si = std::atol(s_attr.c_str());
              if (si >= 0 && static_cast<size_t>(si) < estilos.clase.size())
                clase = estilos.clase[static_cast<size_t>(si)];
            }
            char* fin = nullptr;
            double d = std::strtod(sv.c_str(), &fin);
            // The number must take up the whole text; otherwise it ends up as text in the last
            // branch.
            bool numero_valido = fin && *fin == '\0';
            // The style is consulted before the integer test, because a date is often a whole
            // serial: 45296 with a date style must become "2024-01-05 00:00:00", not the integer
            // 45296.
            if (numero_valido && clase == 2) {
              celda = Celda::fecha(texto_duracion(d));
            } else if (numero_valido && clase == 1) {
              std::string ft = _texto_fecha_serial(d, s1904);
              // A serial with no writable date remains visible as its number.
              celda = ft.empty() ? Celda::decimal(d) : Celda::fecha(ft);
            } else if (es_entero_plano(sv)) {
              celda = Celda::entero(entero_texto(sv));
            } else if (numero_valido) {
              celda = Celda::decimal(d);
            } else {
              celda = Celda::de_texto(sv);
            }
          }
        }
      }
      // Cells without a value count as well, so a cell that only carries a style widens the used
      // range.
      max_fila = std::max(max_fila, cf);
      max_col = std::max(max_col, cc);
      // Bounds the list while it grows, before armar_hoja works out the area. The budget itself is
      // reduced only there.
      if (static_cast<long long>(celdas.size()) >= presupuesto) demasiado_grande("la hoja '" + nombre + "'");
      celdas.push_back({cf, cc, std::move(celda)});
    }
  }
  return armar_hoja(std::move(nombre), celdas, max_fila, max_col, ruta, presupuesto);
}

// Strings and styles hang from the workbook's relationships and must be loaded before the sheets,
// whose cells only hold indexes into them. Sheets come out in workbook order.
std::vector<HojaLibro> leer_xlsx(const fs::path& ruta) {
  try {
    ooxml::Paquete pq(ruta);
    std::string libro = pq.documento_principal("xl/workbook.xml");
    pugi::xml_document doc;
    pq.leer_xml(libro, doc);
    auto raiz = ooxml::hijo(doc, "workbook");
    if (!raiz) throw ErrorLibro("no es un libro de Excel");
    std::string fecha1904 = ooxml::atributo(ooxml::hijo(raiz, "workbookPr"), "date1904");
    // The flag moves every date: the two epochs lie 1462 days apart.
    bool s1904 = fecha1904 == "1" || fecha1904 == "true";
    std::map<std::string, std::string> destinos;
    std::string ruta_cadenas, ruta_estilos;
    for (const auto& r : pq.relaciones(libro)) {
      destinos[r.id] = r.destino;
      if (util::termina_con(r.tipo, "/sharedStrings")) ruta_cadenas = r.destino;
      if (util::termina_con(r.tipo, "/styles")) ruta_estilos = r.destino;
    }
    std::string dir = ooxml::carpeta(libro);
    // Without a declared relationship the usual names beside the workbook are tried; both loaders
    // accept a part that does not exist.
    if (ruta_cadenas.empty()) ruta_cadenas = ooxml::resolver(dir, "sharedStrings.xml");
    if (ruta_estilos.empty()) ruta_estilos = ooxml::resolver(dir, "styles.xml");
    auto cadenas = leer_cadenas(pq, ruta_cadenas);
    auto estilos = leer_estilos(pq, ruta_estilos);
    std::vector<HojaLibro> hojas;
    long long presupuesto = LIMITE_CELDAS_LIBRO;
    for (auto s : ooxml::hijo(raiz, "sheets").children()) {
      if (ooxml::local(s) != "sheet") continue;
      auto it = destinos.find(ooxml::atributo(s, "id"));
      // A sheet entry whose relationship or part is missing is skipped, and the rest of the book
      // is still read.
      if (it == destinos.end() || !pq.existe(it->second)) continue;
      // Chart sheets and dialog sheets hold no cells.
      if (it->second.find("worksheets/") == std::string::npos) continue;
      hojas.push_back(leer_hoja_xlsx(pq, it->second, ooxml::atributo(s, "name"), cadenas, estilos, s1904, ruta.string(),
                                     presupuesto));
    }
    return hojas;
  } catch (const ooxml::ErrorPaquete& e) {
    // Callers then handle package failures like the other workbook errors.
    throw ErrorLibro(e.what());
  }
}

// ---------------------------------------------------------------------------------
// XLS

std::string error_freexl(int codigo) {
  // Codes without a message of their own keep their number in the text, so the cause can still be
  // looked up.
  switch (codigo) {
    case FREEXL_FILE_NOT_FOUND:
      return "el archivo no existe o no se puede leer";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "memoria insuficiente";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "no es un libro de Excel 97-2003 (.xls)";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "el archivo no contiene un libro de Excel";
    case FREEXL_CRAFTED_FILE:
      return "el archivo está gravemente dañado";
    default:
      return "libro .xls dañado o no compatible (código FreeXL " + std::to_string(codigo) + ")";
  }
}

// Visits every position within each sheet's dimensions and keeps those that hold a value. FreeXL
// reads dimensions and cells from the active sheet, so each sheet has to be selected first.
std::vector<HojaLibro> leer_xls(const fs::path& ruta) {
  const void* h = nullptr;
  int r = freexl_open(ruta.c_str(), &h);
  // The guard takes the handle before the result is checked, so each later throw closes the file.
  // Cell texts are copied into strings while it is still open.
  std::unique_ptr<const void, void (*)(const void*)> guardia(h, [](const void* p) {
    if (p) freexl_close(p);
  });
  if (r != FREEXL_OK) throw ErrorLibro(error_freexl(r));
  unsigned int n = 0, clave = 0;
  if (freexl_get_info(h, FREEXL_BIFF_PASSWORD, &clave) == FREEXL_OK && clave == FREEXL_BIFF_OBFUSCATED)
    throw ErrorLibro("el libro está protegido con contraseña");
  if (freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &n) != FREEXL_OK) throw ErrorLibro("no se pudieron contar las hojas");
  std::vector<HojaLibro> hojas;
  long long presupuesto = LIMITE_CELDAS_LIBRO;
  for (unsigned int i = 0; i < n; ++i) {
    const char* nombre = nullptr;
    if (freexl_get_worksheet_name(h, static_cast<unsigned short>(i), &nombre) != FREEXL_OK)
      throw ErrorLibro("no se pudo leer el nombre de la hoja " + std::to_string(i + 1));
    if (freexl_select_active_worksheet(h, static_cast<unsigned short>(i)) != FREEXL_OK)
      throw ErrorLibro("no se pudo abrir la hoja " + std::string(nombre ? nombre : ""));
    unsigned int filas = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(h, &filas, &cols) != FREEXL_OK)
      throw ErrorLibro("no se pudieron leer las dimensiones de la hoja " + std::string(nombre ? nombre : ""));
    std::vector<CeldaLeida> celdas;
    long max_fila = 0, max_col = 0;
    for (unsigned int f = 0; f < filas; ++f) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        // A cell that cannot be read is left out and stays empty in the grid.
        if (freexl_get_cell_value(h, f, c, &v) != FREEXL_OK) continue;
        Celda celda;
        switch (v.type) {
          case FREEXL_CELL_INT:
            // The format stores every number as a decimal; whole ones are only packed
            // smaller on disk, so they read as decimals too (4521 shows "4521.0").
            celda = Celda::decimal(static_cast<double>(v.value.int_value));
            break;
          case FREEXL_CELL_DOUBLE:
            celda = Celda::decimal(v.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            celda = Celda::de_texto(v.value.text_value ? v.value.text_value : "");
            break;
          case FREEXL_CELL_DATE:
            // Midnight is added so that a bare date reads the same as one from an XLSX.
            celda = Celda::fecha(std::string(v.value.text_value ? v.value.text_value : "") + " 00:00:00");
            break;
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            celda = Celda::fecha(v.value.text_value ? v.value.text_value : "");
            break;
          default:
            // Continues the column loop, so a cell of another type, such as an empty one, is not
            // recorded.
            continue;
        }
        max_fila = std::max<long>(max_fila, f + 1);
        max_col = std::max<long>(max_col, c + 1);
        // FreeXL counts rows and columns from 0, the list from 1.
        celdas.push_back({static_cast<long>(f) + 1, static_cast<long>(c) + 1, std::move(celda)});
      }
    }
    // The sheet's recorded dimensions are its used range, even where its last cells are empty.
    max_fila = std::max<long>(max_fila, celdas.empty() ? 0 : static_cast<long>(filas));
    // With no cells both limits stay 0 and armar_hoja gives a sheet without rows, whatever
    // dimensions were recorded.
    max_col = std::max<long>(max_col, celdas.empty() ? 0 : static_cast<long>(cols));
    hojas.push_back(armar_hoja(nombre ? nombre : "", celdas, max_fila, max_col, ruta.string(), presupuesto));
  }
  return hojas;
}

}  // namespace

// The extension decides, in any case: "DATOS.XLS" goes to FreeXL. A name ending in ".xlsx" does
// not end in ".xls", so it is read as a package, as is every other name.
std::vector<HojaLibro> leer_libro(const fs::path& ruta) {
  std::string nombre = util::minusculas(ruta.filename().string());
  if (util::termina_con(nombre, ".xls")) return leer_xls(ruta);
  return leer_xlsx(ruta);
}

}  // namespace kelo::rag_utils
