// Listing, registry and text extraction of real TXT, PDF, XLSX, XLS and DOCX files
// written by the test.
#include <gtest/gtest.h>

#include "rag_utils/documentos.h"
#include "rag_utils/libro.h"
#include "rag_utils/respuestas.h"
#include "unit/rag_utils/documentos_prueba.h"
#include "unit/rag_utils/entorno_rag.h"
#include "util/texto.h"

namespace kelo::rag_utils {
namespace {

namespace fs = std::filesystem;
using test::Numero;

// Adds nothing to EntornoRag beyond the suite name. The documents folder is absent until a test
// writes its first file there, so tests that need it missing must check before writing.
class Extraccion : public test::EntornoRag {};

TEST_F(Extraccion, ListadoIgnoraBloqueosSubcarpetasYOtrasExtensiones) {
  escribir("a.txt", "a");
  // The rejected entries each break a different rule: a "~$" lock prefix, a foreign extension, no
  // extension, a directory whose name ends in .txt, and a file below the top folder.
  escribir("~$informe.docx", "lock");
  escribir("foto.jpg", "x");
  // Extensions match regardless of case, and the names come back with their original spelling.
  escribir("NOTAS.TXT", "mayúsculas");
  escribir("tabla.XlSx", "x");
  escribir("sin_extension", "x");
  fs::create_directories(docs() / "sub.txt");
  escribir("sub.txt/dentro.txt", "x");
  auto v = obtener_archivos_validos();
  // Sorting frees the check from directory order. Capitals sort before lower case, so NOTAS.TXT
  // comes first.
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<std::string>{"NOTAS.TXT", "a.txt", "tabla.XlSx"}));
}

TEST_F(Extraccion, SinCarpetaLaCreaYNoDevuelveNada) {
  // Guards the premise: if the folder already existed, the creation checks below would prove
  // nothing.
  ASSERT_FALSE(fs::exists(docs()));
  EXPECT_TRUE(obtener_archivos_validos().empty());
  EXPECT_TRUE(fs::is_directory(docs()));
  EXPECT_TRUE(hay_linea("📁 Carpeta '" + docs().string() + "' creada (vacía por ahora)."));
}

TEST_F(Extraccion, RegistroGuardaHoraConFraccionYSeLeeIgual) {
  escribir("a.txt", "a");
  escribir("b.txt", "b");
  test::fijar_mtime(docs() / "a.txt", 1702551234, 567891100);
  test::fijar_mtime(docs() / "b.txt", 1702551234, 0);
  // 567891100 nanoseconds read as .5678911, with trailing zeros dropped, while a whole second
  // still keeps ".0". The text form matters because it is what the registry stores.
  EXPECT_EQ(_formatear_mtime(docs() / "a.txt"), "1702551234.5678911");
  EXPECT_EQ(_formatear_mtime(docs() / "b.txt"), "1702551234.0");

  RegistroDocs r = RegistroDocs::object();
  r["a.txt"] = _formatear_mtime(docs() / "a.txt");
  r["señal.txt"] = "1.5";
  guardar_registro(r);
  // Pins the exact bytes on disk: four-space indentation, ñ written as itself rather than as an
  // escape, and no newline at the end.
  EXPECT_EQ(leer(RUTA_REGISTRO()), "{\n    \"a.txt\": \"1702551234.5678911\",\n    \"señal.txt\": \"1.5\"\n}");
  EXPECT_EQ(leer_registro(), r);
}

TEST_F(Extraccion, RegistroIlegibleCuentaComoVacio) {
  test::escribir(RUTA_REGISTRO(), "{no es json");
  EXPECT_TRUE(leer_registro().empty());
  // Valid JSON that is not an object must count as empty too, not only text that fails to parse.
  test::escribir(RUTA_REGISTRO(), "[1, 2]");
  EXPECT_TRUE(leer_registro().empty());
}

TEST_F(Extraccion, TxtQuitaBytesInvalidosYUnificaSaltosDeLinea) {
  // Each piece tests one rule: C3 AD is a valid í and stays, CR LF and a lone CR both become LF,
  // the stray FF disappears, and the cut-off three-byte sequence at the end is dropped.
  escribir("t.txt", "l\xC3\xADnea1\r\nl\xFFinea2\rfin\n\xE2\x82");
  EXPECT_EQ(extraer_texto_txt(docs() / "t.txt"), "línea1\nlinea2\nfin\n");
}

TEST_F(Extraccion, PdfUneLasPaginasConUnSaltoDeLinea) {
  test::escribir_pdf_texto(docs() / "f.pdf", {{"Factura 1234", "Cliente: José Núñez"}, {"Total: 500 pesos"}});
  std::string t = extraer_texto_pdf(docs() / "f.pdf");
  auto p1 = t.find("Factura 1234");
  auto p2 = t.find("José Núñez");
  auto p3 = t.find("Total: 500 pesos");
  // These must stop the test on failure: npos would make the order checks meaningless and the
  // substr call below throw.
  ASSERT_NE(p1, std::string::npos) << t;
  ASSERT_NE(p2, std::string::npos) << t;
  ASSERT_NE(p3, std::string::npos) << t;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  // Only asks for at least one line break between the last line of page one and the first of page
  // two, not for an exact layout.
  EXPECT_NE(t.substr(p2, p3 - p2).find('\n'), std::string::npos);
}

// No page break characters reach the text, a page without text adds only its line
// break, and the exact search shows the words around a code without them.
TEST_F(Extraccion, PdfPaginaVaciaNoDejaSaltosDePagina) {
  test::escribir_pdf_texto(docs() / "tres.pdf", {{"Pagina uno 4521"}, {}, {"Pagina tres", "segunda linea 9988"}});
  // The two breaks in a row come from the end of page one and the end of the empty page two. The
  // last page adds none.
  EXPECT_EQ(extraer_texto_pdf(docs() / "tres.pdf"), "Pagina uno 4521\n\nPagina tres\nsegunda linea 9988");
  // The search result is a single line: each line break turns into a space, so the empty page
  // shows up as two spaces after 4521.
  EXPECT_EQ(buscar_coincidencias_exactas("¿dónde sale el 9988?"),
            (std::vector<ResultadoExacto>{{"tres.pdf", "Pagina uno 4521  Pagina tres segunda linea 9988"}}));
}

TEST_F(Extraccion, PdfSoloImagenNoDaTextoNiRegistroDeDocumento) {
  test::escribir_pdf_imagen(docs() / "escaneo.pdf");
  // The text is trimmed first, so leftover whitespace from the page would be accepted; what counts
  // is that no document results.
  EXPECT_EQ(util::trim(extraer_texto_pdf(docs() / "escaneo.pdf")), "");
  EXPECT_FALSE(construir_documento_desde_archivo("escaneo.pdf").has_value());
}

TEST_F(Extraccion, PdfDanadoDaLineaDeErrorYNingunDocumento) {
  escribir("roto.pdf", "%PDF-1.4 esto no es un pdf");
  EXPECT_FALSE(construir_documento_desde_archivo("roto.pdf").has_value());
  // Only the start of the line is compared, because the rest carries the reason for the failure.
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error leyendo 'roto.pdf': "));
}

// A cell's s attribute is an index into cellXfs, not a format number. Index 1 leads to built-in
// date 14, 2 to custom date-time 164, 3 to built-in time 21, and 4 to custom 165, whose quoted
// word must not make it look like a date.
const char* ESTILOS = R"(<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="2"><numFmt numFmtId="164" formatCode="dd/mm/yyyy\ hh:mm"/><numFmt numFmtId="165" formatCode="&quot;Cliente &quot;0"/></numFmts>
<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="21"/><xf numFmtId="165"/></cellXfs>
</styleSheet>)";

TEST_F(Extraccion, XlsxTiposDeCeldaYFilasVacias) {
  test::escribir_xlsx(
      docs() / "libro.xlsx",
      {{"Clientes",
        // Row 1: shared string, integer, decimal, boolean.
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>4521</v></c><c r="C1"><v>4521.0</v></c><c r="D1" t="b"><v>1</v></c></row>)"
        // Row 2: empty middle cell, inline string, formula with its cached text.
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>uno</t></is></c><c r="C2" t="str"><f>A2&amp;"x"</f><v>unox</v></c></row>)"
        // Row 3 absent; row 4: date (built-in), date-time (custom), time, number with text format.
        R"(<row r="4"><c r="A4" s="1"><v>45296</v></c><c r="B4" s="2"><v>45296.5</v></c><c r="C4" s="3"><v>0.75</v></c><c r="D4" s="4"><v>7</v></c></row>)"},
       {"Vacía", ""},
       {"Otra", R"(<row r="1"><c r="B1" t="e"><v>#N/A</v></c><c r="A1" t="s"><v>1</v></c></row>)"}},
      {"Nombre", "rich"}, ESTILOS);
  // Column D is the widest used in the first sheet, so its rows are all padded to four fields, and
  // the absent row 3 appears as four empty ones. Numbers keep their written form, 4521 apart from
  // 4521.0. The last sheet lists B1 before A1, so its output shows that cells are placed by
  // reference, not by order in the file.
  EXPECT_EQ(extraer_texto_excel(docs() / "libro.xlsx"),
            "\n[Hoja: Clientes]\n"
            "Nombre | 4521 | 4521.0 | True\n"
            "uno |  | unox | \n"
            " |  |  | \n"
            "2024-01-05 00:00:00 | 2024-01-05 12:00:00 | 18:00:00 | 7\n"
            "\n[Hoja: Vacía]\n"
            "\n[Hoja: Otra]\n"
            "rich | #N/A\n");
}

TEST_F(Extraccion, XlsxFilaDeTresConCentroVacioConservaElCampo) {
  test::escribir_xlsx_simple(docs() / "t.xlsx", {{"H", {{std::string("a"), {}, Numero{"3"}}}}});
  // The missing B1 must still leave an empty field between the separators, or the 3 would shift
  // into the second column.
  EXPECT_EQ(extraer_texto_excel(docs() / "t.xlsx"), "\n[Hoja: H]\na |  | 3\n");
}

TEST_F(Extraccion, XlsxIlegibleDaTextoVacioConSuLinea) {
  escribir("malo.xlsx", "PK esto no es un zip");
  EXPECT_EQ(extraer_texto_excel(docs() / "malo.xlsx"), "");
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al abrir Excel " + (docs() / "malo.xlsx").string() + ": "));
  EXPECT_FALSE(construir_documento_desde_archivo("malo.xlsx").has_value());
  // The progress line carries the bare file name, whereas the error line above holds the full
  // path.
  EXPECT_TRUE(hay_linea("📊 Leyendo Excel: malo.xlsx"));
}

// Every number of the format is a decimal: whole ones keep their ".0" in the text, small
// (stored packed) and large alike, while the exact search still finds them as codes.
TEST_F(Extraccion, XlsSeLeeConFreeXL) {
  bool ok = test::escribir_xls(docs() / "viejo.xls",
                               "ws = wb.add_sheet('Clientes')\n"
                               "ws.write(0, 0, 'Número'); ws.write(0, 1, 'Nombre'); ws.write(0, 2, 'Saldo')\n"
                               "ws.write(1, 0, 4521.0); ws.write(1, 2, 12.5)\n"
                               "ws.write(2, 0, 4522); ws.write(2, 1, 'Ana'); ws.write(2, 2, -3)\n"
                               "ws.write(3, 0, 2**40); ws.write(3, 1, 'grande')\n"
                               "ws2 = wb.add_sheet('Notas')\n"
                               "ws2.write(0, 0, 'hola')\n");
  // The workbook depends on a Python package, so its absence skips the test instead of failing it.
  if (!ok) GTEST_SKIP() << "python3-xlwt no está instalado";
  std::string t = extraer_texto_excel(docs() / "viejo.xls");
  // Rows that stop short are padded to the sheet's three columns: row two has an empty middle
  // field and row four an empty last one.
  EXPECT_EQ(t,
            "\n[Hoja: Clientes]\n"
            "Número | Nombre | Saldo\n"
            "4521.0 |  | 12.5\n"
            "4522.0 | Ana | -3.0\n"
            "1099511627776.0 | grande | \n"
            "\n[Hoja: Notas]\n"
            "hola\n");
  auto hojas = leer_libro(docs() / "viejo.xls");
  ASSERT_EQ(hojas.size(), 2u);
  // Normalizing drops the ".0", which lets a code typed as 4521 match a cell read as 4521.0.
  EXPECT_EQ(_normalizar_celda_excel(hojas[0].filas[1][0]), "4521");
  // A question with two codes returns one result per matching row, in sheet order, with numbers in
  // normalized form: -3 here against -3.0 in the extracted text.
  EXPECT_EQ(buscar_coincidencias_exactas("cliente 4521 y 4522"),
            (std::vector<ResultadoExacto>{{"viejo.xls (Hoja: Clientes)", "4521 |  | 12.5"},
                                          {"viejo.xls (Hoja: Clientes)", "4522 | Ana | -3"}}));
  // 2**40 comes back with all its digits, without an exponent. The row ends in an empty cell, and
  // the result loses the blank after the last separator.
  EXPECT_EQ(buscar_coincidencias_exactas("1099511627776"),
            (std::vector<ResultadoExacto>{{"viejo.xls (Hoja: Clientes)", "1099511627776 | grande |"}}));
}

TEST_F(Extraccion, XlsIlegibleSigueElCaminoDeFallo) {
  escribir("malo.xls", "no es un libro");
  EXPECT_EQ(extraer_texto_excel(docs() / "malo.xls"), "");
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al abrir Excel "));
}

TEST_F(Extraccion, DocxParrafosPrimeroLuegoTablas) {
  std::string cuerpo = test::docx_parrafo("  Contrato de servicio  ") + test::docx_parrafo("   ") +
                       test::docx_tabla({{"Nombre", "", "Horas"}, {"", "", ""}, {" Ana ", "x", "8"}}) +
                       "<w:p><w:r><w:t>Cláusula</w:t><w:tab/><w:t>final</w:t><w:br/><w:t>firmada</w:t></w:r>"
                       "<w:hyperlink><w:r><w:t> aquí</w:t></w:r></w:hyperlink></w:p>" +
                       test::docx_tabla({{"Total", "8"}});
  test::escribir_docx(docs() / "c.docx", cuerpo);
  // The second paragraph sits after the first table in the body, yet both paragraphs come first.
  // Blank paragraphs, empty cells and the all-empty row vanish, so unlike in Excel text "Horas"
  // moves next to "Nombre". Tab and break elements become real characters, hyperlink text is
  // included, and tables are numbered from 1.
  EXPECT_EQ(extraer_texto_docx(docs() / "c.docx"),
            "Contrato de servicio\n"
            "Cláusula\tfinal\nfirmada aquí\n"
            "[Tabla 1]\n"
            "Nombre | Horas\n"
            "Ana | x | 8\n"
            "[Tabla 2]\n"
            "Total | 8");
}

// Packages made to exhaust the reader (found by fuzzing the XLSX and DOCX readers): each
// is refused with its reason in a console line, in bounded time and memory.
TEST_F(Extraccion, DocxAnidadoSinFinSeRechazaConSuRazon) {
  auto repetir = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // One body nests inside a paragraph and the other around it, so that the depth limit is
  // exercised on both routes. Each has 200,000 levels or more against a limit of 100.
  const std::string hondo_en_parrafo = "<w:p>" + repetir("<w:hyperlink>", 200000) + "<w:r><w:t>x</w:t></w:r>" +
                                       repetir("</w:hyperlink>", 200000) + "</w:p>";
  const std::string hondo_en_cuerpo =
      repetir("<w:sdt><w:sdtContent>", 200000) + test::docx_parrafo("x") + repetir("</w:sdtContent></w:sdt>", 200000);
  for (const auto& cuerpo : {hondo_en_parrafo, hondo_en_cuerpo}) {
    test::escribir_docx(docs() / "hondo.docx", cuerpo);
    EXPECT_FALSE(construir_documento_desde_archivo("hondo.docx").has_value());
    EXPECT_TRUE(hay_linea("⚠️ Error leyendo 'hondo.docx': el documento anida su contenido en más de 100 niveles"));
  }
  // A few levels, as real documents have, still read.
  test::escribir_docx(docs() / "normal.docx", "<w:p>" + repetir("<w:hyperlink>", 50) + "<w:r><w:t>dentro</w:t></w:r>" +
                                                  repetir("</w:hyperlink>", 50) + "</w:p>");
  // 50 nested links stay below the limit, so the text comes through whole.
  EXPECT_EQ(extraer_texto_docx(docs() / "normal.docx"), "dentro");
}

TEST_F(Extraccion, XlsxQueSeExpandeSinMedidaSeRechazaConSuRazon) {
  // A cell far to the right in each of 50,000 rows: 35 million cells once laid out.
  std::string filas;
  // ZZ is column 702, so a full grid would hold 50,000 x 702 = 35,100,000 cells against the limit
  // of 5,000,000, although only 100,000 are written.
  for (int f = 1; f <= 50000; ++f)
    filas += "<row r=\"" + std::to_string(f) + "\"><c r=\"A" + std::to_string(f) + "\"><v>1</v></c><c r=\"ZZ" +
             std::to_string(f) + "\"><v>2</v></c></row>";
  test::escribir_xlsx(docs() / "ancho.xlsx", {{"Lejos", filas}});
  EXPECT_EQ(extraer_texto_excel(docs() / "ancho.xlsx"), "");
  EXPECT_TRUE(hay_linea("⚠️ Error al abrir Excel " + (docs() / "ancho.xlsx").string() +
                        ": la hoja 'Lejos' es demasiado grande (más de 5000000 celdas)"));

  // One 40 MB sheet named by eight sheets of the workbook: 320 MB to decompress from a
  // file of a few hundred kilobytes.
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string hojas, rels;
  // All the sheets share r:id rId1, so they lead to one and the same part.
  for (int i = 1; i <= 8; ++i)
    hojas += "<sheet name=\"H" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
  // Uses escribir_zip directly because escribir_xlsx gives each sheet its own part and could not
  // express the sharing. The 40 MiB of blanks compress to very little.
  test::escribir_zip(
      docs() / "bomba.xlsx",
      {{"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel + "\"><sheets>" + hojas + "</sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" Type=\"" +
            rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet " + ns + "><sheetData>" + std::string(40u << 20, ' ') + "</sheetData></worksheet>"}});
  // Confirms that the file itself is under 1 MiB, so the refusal has to come from the unpacked
  // size.
  EXPECT_LT(fs::file_size(docs() / "bomba.xlsx"), 1u << 20);
  EXPECT_EQ(extraer_texto_excel(docs() / "bomba.xlsx"), "");
  EXPECT_TRUE(hay_linea("⚠️ Error al abrir Excel " + (docs() / "bomba.xlsx").string() +
                        ": el archivo descomprimido es demasiado grande"));
}

TEST_F(Extraccion, DocumentoLlevaNombreYRuta) {
  escribir("notas.txt", "  texto \n");
  escribir("vacio.txt", " \n\t ");
  auto d = construir_documento_desde_archivo("notas.txt");
  ASSERT_TRUE(d);
  // The text is stored untrimmed. Whitespace decides only whether a document exists at all, as the
  // second file shows.
  EXPECT_EQ(d->texto, "  texto \n");
  EXPECT_EQ(d->metadata.source, "notas.txt");
  EXPECT_EQ(d->metadata.ruta, (docs() / "notas.txt").string());
  EXPECT_FALSE(construir_documento_desde_archivo("vacio.txt").has_value());
}

TEST(Libro, FechasSeriales) {
  EXPECT_EQ(_texto_fecha_serial(45296, false), "2024-01-05 00:00:00");
  EXPECT_EQ(_texto_fecha_serial(1, false), "1900-01-01 00:00:00");
  // Serial 60 is the 29 February 1900 that spreadsheets count but the calendar lacks. From 61 on,
  // one day must be subtracted, or this would give 2 March.
  EXPECT_EQ(_texto_fecha_serial(61, false), "1900-03-01 00:00:00");
  // A value below 1 has no date part, so only the time is printed: half a day is 12:00:00.
  EXPECT_EQ(_texto_fecha_serial(0.5, false), "12:00:00");
  EXPECT_EQ(_texto_fecha_serial(0, true), "00:00:00");
  // The 1904 system starts at 0 for 1 January, so 1 is already the second day.
  EXPECT_EQ(_texto_fecha_serial(1, true), "1904-01-02 00:00:00");
  EXPECT_TRUE(_es_formato_fecha("dd/mm/yyyy"));
  EXPECT_TRUE(_es_formato_fecha("[$-409]d-mmm-yy;@"));
  EXPECT_FALSE(_es_formato_fecha("General"));
  // The d and s of "días" are inside quotes and count as literal text; likewise the d of [Red]
  // below belongs to a color.
  EXPECT_FALSE(_es_formato_fecha("#,##0.00\" días\""));
  EXPECT_FALSE(_es_formato_fecha("[Red]0.00"));
  EXPECT_TRUE(_es_formato_duracion("[h]:mm:ss"));
}

}  // namespace
}  // namespace kelo::rag_utils
