// Recursive character splitting: separator fallbacks, merging, overlap, oversized
// pieces and dropped blank chunks.
#include "rag_utils/troceo.h"

#include <gtest/gtest.h>

#include "util/texto.h"

namespace kelo::rag_utils {
namespace {

struct Caso {
  const char* nombre;
  std::string texto;
  size_t tamano;
  size_t solape;
  std::vector<std::string> esperado;
};

TEST(Troceo, TablaDeCasos) {
  const std::vector<Caso> casos = {
      {"vacio", "", 10, 4, {}},
      {"solo_blancos", "   \n\n  \n ", 10, 4, {}},
      {"cabe_entero", "  hola mundo \n", 20, 4, {"hola mundo"}},
      // Paragraph breaks first; a chunk may be exactly the size; the separator opens the next piece.
      {"parrafos", "aaaa\n\nbbbb\n\ncccc", 10, 0, {"aaaa\n\nbbbb", "cccc"}},
      // No paragraph break: line breaks.
      {"lineas", "linea uno\nlinea dos\nlinea tres", 20, 0, {"linea uno\nlinea dos", "linea tres"}},
      // Blanks, with the last pieces of each chunk (at most 4 characters) opening the next.
      {"espacios_con_solape", "uno dos tres cuatro cinco", 10, 4, {"uno dos", "dos tres", "cuatro", "cinco"}},
      // No separator at all: between characters, overlapping by 3.
      {"caracteres", "abcdefghijklmnopqrstuvwxy", 10, 3, {"abcdefghij", "hijklmnopq", "opqrstuvwx", "vwxy"}},
      // A paragraph of 10 or more characters is cut again with the following separators.
      {"pieza_larga", "aa bb\n\nccccccccccccccc", 10, 0, {"aa bb", "ccccccccc", "cccccc"}},
      // Blank pieces and blank chunks vanish.
      {"trozo_en_blanco", "a\n\n          \n\nb", 5, 0, {"a", "b"}},
      // Lengths are characters, not bytes, also where chunks overlap.
      {"unicode", "ñññññññññññ", 10, 0, {"ññññññññññ", "ñ"}},
      {"unicode_con_solape", "ñáéíóúüçàè", 4, 1, {"ñáéí", "íóúü", "üçàè"}},
      {"unicode_en_lineas", "añb\nçdé\nfíg", 8, 4, {"añb\nçdé", "çdé\nfíg"}},
      // Any white space is trimmed, a wide one too; bytes that are not UTF-8 are left out.
      {"espacio_ancho", "\u3000hola\u3000\u00a0", 10, 0, {"hola"}},
      {"bytes_invalidos",
       "ab\xff"
       "cd\xc3",
       10,
       0,
       {"abcd"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(dividir_texto(c.texto, c.tamano, c.solape), c.esperado);
  }
}

TEST(Troceo, TamanosPorDefectoConSolapeDe150) {
  auto trozos = dividir_texto(std::string(2000, 'x'));
  ASSERT_EQ(trozos.size(), 3u);
  EXPECT_EQ(trozos[0].size(), 900u);
  EXPECT_EQ(trozos[1].size(), 900u);  // 150 of the first + 750 new
  EXPECT_EQ(trozos[2].size(), 500u);  // 150 of the second + the last 350
}

TEST(Troceo, TextoRealNuncaPasaDe900) {
  std::string texto;
  for (int p = 0; p < 30; ++p) {
    for (int w = 0; w < 60; ++w) texto += "palabra" + std::to_string(p * 100 + w) + " ";
    texto += (p % 3 == 0) ? "\n\n" : "\n";
  }
  auto trozos = dividir_texto(texto);
  ASSERT_GT(trozos.size(), 3u);
  for (size_t i = 0; i < trozos.size(); ++i) {
    EXPECT_LE(util::longitud_u8(trozos[i]), 900u);
    EXPECT_FALSE(trozos[i].empty());
    EXPECT_EQ(trozos[i], util::trim(trozos[i]));
    EXPECT_NE(texto.find(trozos[i]), std::string::npos) << "a chunk is a span of the text";
  }
}

TEST(Troceo, CadaTrozoLlevaLosMetadatosDeSuDocumento) {
  std::vector<Documento> docs = {{std::string(1000, 'a'), {"a.txt", "/d/a.txt"}}, {"corto", {"b.txt", "/d/b.txt"}}};
  auto t = dividir_documentos(docs);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].metadata.source, "a.txt");
  EXPECT_EQ(t[1].metadata.ruta, "/d/a.txt");
  EXPECT_EQ(t[2].texto, "corto");
  EXPECT_EQ(t[2].metadata.source, "b.txt");
}

}  // namespace
}  // namespace kelo::rag_utils
