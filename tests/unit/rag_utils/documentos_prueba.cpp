/*
 * Builds small office and PDF files on disk by concatenating their XML or object text. Spreadsheet
 * rows become sheet XML, then named package parts; that path and the Word one both end in
 * escribir_zip, which stores the parts through libzip. The PDF builders hand a list of object
 * bodies to escribir_pdf, where the position in the list fixes the object number, so references
 * written inside the bodies must match that order. Binary XLS workbooks come from a Python child
 * process instead. Failures in zip writing or time stamping throw, while the Python route answers
 * with a bool.
 */
#include "unit/rag_utils/documentos_prueba.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <stdexcept>

#include "util/proceso.h"
#include "util/texto.h"

namespace kelo::test {

namespace fs = std::filesystem;

void escribir_zip(const fs::path& ruta, const std::vector<std::pair<std::string, std::string>>& partes) {
  fs::create_directories(ruta.parent_path());
  int err = 0;
  zip_t* za = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  // libzip reads the buffers when the archive is closed: keep them alive until then.
  std::vector<std::string> copias;
  // Reserving up front keeps the strings from moving. A reallocation would relocate short strings,
  // whose bytes live inside the object itself, and leave libzip with dangling pointers.
  copias.reserve(partes.size());
  for (const auto& [nombre, datos] : partes) {
    copias.push_back(datos);
    // The final 0 tells libzip not to free the buffer, which stays owned by `copias`.
    zip_source_t* src = zip_source_buffer(za, copias.back().data(), copias.back().size(), 0);
    // With ZIP_FL_OVERWRITE a repeated part name replaces the earlier entry instead of failing.
    if (!src || zip_file_add(za, nombre.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // A successful zip_file_add takes over the source; after a failed one it still belongs to
      // the caller and must be freed here.
      if (src) zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(za) != 0) {
    // A failed zip_close leaves the archive handle open, so it still has to be discarded before
    // throwing.
    zip_discard(za);
    throw std::runtime_error("zip_close failed");
  }
}

namespace {

// Escapes text for element content and for double-quoted attributes: `a&"b"` becomes
// `a&amp;&quot;b&quot;`. It works byte by byte, so UTF-8 sequences pass through unchanged.
std::string xml_esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Turns a zero-based column index into spreadsheet letters. The letters have no zero digit, hence
// the `i - 1` in both steps: index 26 becomes 27, which yields 'A' with 1 left over, then another
// 'A', giving "AA". Index 25 gives "Z".
std::string columna(size_t i) {
  std::string s;
  ++i;
  while (i > 0) {
    s.insert(s.begin(), static_cast<char>('A' + (i - 1) % 26));
    i = (i - 1) / 26;
  }
  return s;
}

const char* XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

}  // namespace

// A sheet's one-based number n ties its pieces together: the content type override, sheetId, the
// relationship id rId<n> and the part name sheet<n>.xml must all agree. `libro` and `rels` grow
// side by side in the second loop for that reason.
void escribir_xlsx(const fs::path& ruta, const std::vector<HojaXlsx>& hojas, const std::vector<std::string>& cadenas,
                   const std::string& estilos, bool fecha1904) {
  std::vector<std::pair<std::string, std::string>> partes;
  std::string tipos =
      std::string(XML_DECL) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  for (size_t i = 0; i < hojas.size(); ++i)
    tipos += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  tipos += "</Types>";
  partes.emplace_back("[Content_Types].xml", tipos);
  partes.emplace_back("_rels/.rels",
                      std::string(XML_DECL) +
                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" "
                          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                          "Target=\"xl/workbook.xml\"/>"
                          "</Relationships>");
  // The schema fixes the order of the workbook's children, so workbookPr has to precede sheets.
  std::string libro = std::string(XML_DECL) +
                      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
                      (fecha1904 ? "<workbookPr date1904=\"1\"/>" : "") + "<sheets>";
  std::string rels =
      std::string(XML_DECL) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < hojas.size(); ++i) {
    std::string n = std::to_string(i + 1);
    libro += "<sheet name=\"" + xml_esc(hojas[i].nombre) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    // sheet_data goes in unescaped because it is already XML; the caller must supply well-formed
    // rows.
    partes.emplace_back(
        "xl/worksheets/sheet" + n + ".xml",
        std::string(XML_DECL) +
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
            hojas[i].sheet_data + "</sheetData></worksheet>");
  }
  libro += "</sheets></workbook>";
  // The ids rIdS and rIdE cannot clash with the numbered ids of the sheets. Both optional parts
  // add to `rels`, so its closing tag waits until after them.
  if (!cadenas.empty()) {
    rels +=
        "<Relationship Id=\"rIdS\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/>";
    std::string sst =
        std::string(XML_DECL) + "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // A string's position here is the index that cells with t="s" refer to, so order and
    // duplicates are kept. The preserve attribute protects leading and trailing blanks.
    for (const auto& c : cadenas) sst += "<si><t xml:space=\"preserve\">" + xml_esc(c) + "</t></si>";
    sst += "</sst>";
    partes.emplace_back("xl/sharedStrings.xml", sst);
  }
  if (!estilos.empty()) {
    rels +=
        "<Relationship Id=\"rIdE\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>";
    partes.emplace_back("xl/styles.xml", estilos);
  }
  rels += "</Relationships>";
  partes.emplace_back("xl/workbook.xml", libro);
  partes.emplace_back("xl/_rels/workbook.xml.rels", rels);
  escribir_zip(ruta, partes);
}

// Row and column positions give the cell references: a first row of "a", empty and 3 writes A1 and
// C1, with no B1 at all. Sheet names are left raw here because escribir_xlsx escapes them.
void escribir_xlsx_simple(const fs::path& ruta, const std::vector<std::pair<std::string, FilasXlsx>>& hojas) {
  std::vector<HojaXlsx> out;
  for (const auto& [nombre, filas] : hojas) {
    std::string xml;
    for (size_t f = 0; f < filas.size(); ++f) {
      std::string r = std::to_string(f + 1);
      xml += "<row r=\"" + r + "\">";
      for (size_t c = 0; c < filas[f].size(); ++c) {
        const auto& v = filas[f][c];
        std::string ref = columna(c) + r;
        // A number's text is copied as it stands, so "4521.0" keeps its decimal. An empty value
        // matches neither branch and adds nothing.
        if (auto* n = std::get_if<Numero>(&v))
          xml += "<c r=\"" + ref + "\"><v>" + n->v + "</v></c>";
        else if (auto* s = std::get_if<std::string>(&v))
          xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_esc(*s) + "</t></is></c>";
      }
      xml += "</row>";
    }
    out.push_back({nombre, xml});
  }
  escribir_xlsx(ruta, out);
}

// `cuerpo` is inserted as raw XML and can use the w: prefix declared on the root. The section
// properties follow it because they must be the last child of the body.
void escribir_docx(const fs::path& ruta, const std::string& cuerpo) {
  escribir_zip(
      ruta,
      {{"[Content_Types].xml",
        std::string(XML_DECL) +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
            "</Types>"},
       {"_rels/.rels", std::string(XML_DECL) +
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" "
                           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                           "officeDocument\" Target=\"word/document.xml\"/>"
                           "</Relationships>"},
       {"word/document.xml",
        std::string(XML_DECL) +
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + cuerpo +
            "<w:sectPr/></w:body></w:document>"}});
}

std::string docx_parrafo(const std::string& texto) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_esc(texto) + "</w:t></w:r></w:p>";
}

std::string docx_tabla(const std::vector<std::vector<std::string>>& filas) {
  std::string x = "<w:tbl>";
  for (const auto& f : filas) {
    x += "<w:tr>";
    // A Word table cell must contain at least one paragraph, so an empty one still gets `<w:p/>`.
    for (const auto& c : f) x += "<w:tc>" + (c.empty() ? std::string("<w:p/>") : docx_parrafo(c)) + "</w:tc>";
    x += "</w:tr>";
  }
  return x + "</w:tbl>";
}

namespace {

// Writes numbered objects with a correct cross-reference table.
void escribir_pdf(const fs::path& ruta, const std::vector<std::string>& objetos) {
  // The comment line with bytes above 127 marks the file as binary for tools that inspect its
  // start.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objetos.size(); ++i) {
    // The offset must be taken before the object is appended, since the table points at its first
    // byte.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // Entry 0 is the head of the free list, which is why the count is one more than the number of
  // objects.
  out += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char b[32];
    // Each entry must take exactly 20 bytes, including the space before the newline, because
    // readers locate entries by multiplication.
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
    out += b;
  }
  // The root is fixed as object 1, so callers must put the catalog first in `objetos`.
  out += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  fs::create_directories(ruta.parent_path());
  // Binary mode keeps the bytes as counted; newline translation would shift the offsets.
  std::ofstream(ruta, std::ios::binary) << out;
}

// /Length counts only `datos`, not the newline before endstream. Extra dictionary entries are
// appended straight after that number.
std::string stream(const std::string& datos, const std::string& dicc_extra = "") {
  return "<< /Length " + std::to_string(datos.size()) + dicc_extra + " >>\nstream\n" + datos + "\nendstream";
}

// A PDF string literal in WinAnsi (Latin-1) bytes.
std::string cadena_pdf(const std::string& utf8) {
  std::string o = "(";
  for (char32_t cp : util::a_u32(utf8)) {
    if (cp == '(' || cp == ')' || cp == '\\') {
      o += '\\';
      o += static_cast<char>(cp);
    } else if (cp < 128) {
      o += static_cast<char>(cp);
    } else if (cp < 256) {
      char b[8];
      // Three octal digits are always written so that a digit following in the text is not
      // absorbed: é (233) becomes \351.
      std::snprintf(b, sizeof b, "\\%03o", static_cast<unsigned>(cp));
      o += b;
    } else {
      // Code points above 255 do not fit in a single byte and are replaced.
      o += '?';
    }
  }
  return o + ")";
}

}  // namespace

void escribir_pdf_texto(const fs::path& ruta, const std::vector<std::vector<std::string>>& paginas) {
  // 1 catalog, 2 pages, 3 font, then page and content pairs.
  std::vector<std::string> objs(3);
  std::string kids;
  for (size_t i = 0; i < paginas.size(); ++i) {
    // Page 0 gets objects 4 and 5, page 1 gets 6 and 7. The two push_back calls below must keep
    // that order, page before content.
    size_t pag = 4 + 2 * i, cont = pag + 1;
    kids += std::to_string(pag) + " 0 R ";
    // Text starts at (72, 720) and T* moves down 14 points per line. Nothing wraps, and a page
    // without lines still gets a valid, empty text block.
    std::string c = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (const auto& linea : paginas[i]) c += cadena_pdf(linea) + " Tj T*\n";
    c += "ET";
    objs.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(cont) + " 0 R >>");
    objs.push_back(stream(c));
  }
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(paginas.size()) + " >>";
  objs[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  escribir_pdf(ruta, objs);
}

void escribir_pdf_imagen(const fs::path& ruta) {
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // string at once. Four bytes make 2 by 2 pixels of 8-bit gray.
  std::string pixeles = std::string("\x00\xff\xff\x00", 4);
  escribir_pdf(ruta, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> "
                      "/Contents 4 0 R >>",
                      stream("q 200 0 0 200 72 500 cm /Im1 Do Q"),
                      stream(pixeles,
                             " /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8")});
}

// The snippet runs at the top level of the script, so it must not be indented. The path travels as
// an argument and needs no Python quoting. False covers any failed run, including an error in the
// snippet.
bool escribir_xls(const fs::path& ruta, const std::string& codigo_python) {
  fs::create_directories(ruta.parent_path());
  std::string programa =
      "import sys\nimport xlwt\nwb = xlwt.Workbook(encoding='utf-8')\n" + codigo_python + "\nwb.save(sys.argv[1])\n";
  auto r = util::ejecutar_proceso({"/usr/bin/python3", "-c", programa, ruta.string()});
  return r.exito() && fs::exists(ruta);
}

void fijar_mtime(const fs::path& ruta, long long segundos, long nanos) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(segundos);
  ts[0].tv_nsec = nanos;
  // The first slot is the access time and the second the modification time; both receive the same
  // value.
  ts[1] = ts[0];
  if (::utimensat(AT_FDCWD, ruta.c_str(), ts, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace kelo::test
