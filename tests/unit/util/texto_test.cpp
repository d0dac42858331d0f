#include "util/texto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/hex.h"

namespace kelo::util {
namespace {

TEST(NormalizarTexto, FoldsAccentsAndCase) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"", ""},
      {"Ána", "ana"},
      {"ÑANDÚ", "nandu"},
      {"Canción del Año", "cancion del ano"},
      {"pingüino", "pinguino"},
      {"¿Qué HORA es?", "¿que hora es?"},
      {"ÇA VA", "ca va"},
      {"  espacios  se  quedan ", "  espacios  se  quedan "},
      {"123 €", "123 €"},
      // Already decomposed input (e + combining acute) folds the same way.
      {"cafe\xCC\x81", "cafe"},
      // Only canonical decomposition: the ordinal indicator is a letter of its own.
      {"1ª planta", "1ª planta"},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(_normalizar_texto(entrada), esperado) << entrada;
}

TEST(NormalizarTexto, KeepsTextAfterNulAndDropsInvalidBytes) {
  std::string con_nul("Á\0É", 5);
  EXPECT_EQ(_normalizar_texto(con_nul), std::string("a\0e", 3));
  EXPECT_EQ(_normalizar_texto("ma\xFF\xFEñana"), "manana");
}

TEST(Texto, MinusculasMayusculas) {
  EXPECT_EQ(minusculas("ÁRBOL Ñu ÜBER"), "árbol ñu über");
  EXPECT_EQ(mayusculas("árbol ñu"), "ÁRBOL ÑU");
  EXPECT_EQ(minusculas(""), "");
}

TEST(Texto, TrimUsesUnicodeWhiteSpace) {
  // U+00A0 no-break space, U+3000 ideographic space, U+2003 em space.
  EXPECT_EQ(trim("\xC2\xA0\t hola mundo \n\xE3\x80\x80"), "hola mundo");
  EXPECT_EQ(trim_izq("  a b  "), "a b  ");
  EXPECT_EQ(trim_der("  a b  "), "  a b");
  EXPECT_EQ(trim("\xE2\x80\x83"), "");
  EXPECT_EQ(trim(""), "");
  // A zero width space is not white space for str.strip().
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "a"),
            "\xE2\x80\x8B"
            "a");
}

TEST(Texto, StripCharsCountsCodePoints) {
  EXPECT_EQ(strip_chars("¡¿hola?!", "¡!¿?"), "hola");
  EXPECT_EQ(strip_chars("..,a.b,..", ".,"), "a.b");
  EXPECT_EQ(strip_chars("ñandú", "ú"), "ñand");
  // "ñ" as a strip set must not eat a character sharing its lead byte (ó is C3 B3, ñ is C3 B1).
  EXPECT_EQ(strip_chars("óxó", "ñ"), "óxó");
  EXPECT_EQ(strip_chars("", "abc"), "");
}

TEST(Texto, Utf8ValidoDropsOnlyBadSequences) {
  EXPECT_EQ(utf8_valido("año"), "año");
  EXPECT_EQ(utf8_valido("a\xFF"
                        "b"),
            "ab");
  EXPECT_EQ(utf8_valido("a\xC3"), "a");          // truncated sequence at the end
  EXPECT_EQ(utf8_valido("\xED\xA0\x80x"), "x");  // encoded surrogate
  EXPECT_EQ(utf8_valido("\xC0\xAFok"), "ok");    // overlong '/'
  EXPECT_EQ(longitud_u8("ñandú"), 5u);
  EXPECT_EQ(a_utf8(a_u32("€ y 😀")), "€ y 😀");
}

TEST(Texto, DividirEspaciosComoStrSplit) {
  using V = std::vector<std::string>;
  EXPECT_EQ(dividir_espacios("  hola   qué\ttal\n "), (V{"hola", "qué", "tal"}));
  EXPECT_EQ(dividir_espacios(""), V{});
  EXPECT_EQ(dividir_espacios(" \t\n"), V{});
  EXPECT_EQ(dividir_espacios("a\xC2\xA0"
                             "b"),
            (V{"a", "b"}));
  EXPECT_EQ(dividir("a,,b,", ","), (V{"a", "", "b", ""}));
  EXPECT_EQ(dividir("", ","), (V{""}));
  EXPECT_EQ(unir({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(reemplazar_todo("aaa", "a", "aa"), "aaaaaa");
}

// Random ids: the asked number of hexadecimal digits; a UUID carries its version (4) and
// variant (10xx) bits; a thousand of them never repeat.
TEST(Hex, IdsAleatorios) {
  EXPECT_EQ(a_hex(reinterpret_cast<const unsigned char*>("\x0f\xa0"), 2), "0fa0");
  EXPECT_EQ(hex_aleatorio(4).size(), 8u);
  EXPECT_EQ(hex_aleatorio(0), "");
  std::set<std::string> vistos;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = uuid4_hex();
    ASSERT_EQ(u.size(), 32u);
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef"), std::string::npos) << u;
    EXPECT_EQ(u[12], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos) << u;
    vistos.insert(u);
  }
  EXPECT_EQ(vistos.size(), 1000u);
}

}  // namespace
}  // namespace kelo::util
