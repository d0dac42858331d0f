// Cutting a streamed answer into what can be spoken at once.
#include "kelo/respuesta/frases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo::respuesta {
namespace {

struct Caso {
  const char* nombre;
  std::string texto;
  // Each piece keeps the blank or line break that precedes it, because the pieces joined together
  // must equal texto.
  std::vector<std::string> piezas;  // in order; the last one is what resto() gives
};

// The text fed in pieces of `paso` bytes; every piece it gave, then the rest.
std::vector<std::string> trocear(const std::string& texto, size_t paso) {
  // The splitter keeps unfinished text between calls, so each run needs a fresh one.
  TroceadorFrases t;
  std::vector<std::string> out;
  for (size_t i = 0; i < texto.size(); i += paso)
    for (auto& p : t.agregar(std::string_view(texto).substr(i, paso))) out.push_back(p);
  // resto() comes after the last agregar(), since it hands over whatever no mark has released yet.
  // An empty rest is not a piece, which is why the empty text expects an empty list.
  std::string r = t.resto();
  if (!r.empty()) out.push_back(r);
  return out;
}

TEST(TroceadorFrases, PrimeroUnaClausulaLuegoFraseAFrase) {
  const std::vector<Caso> casos = {
      {"comma after four words",
       "Hola Ramiro, qué tal, todo bien. Sí.",
       {"Hola Ramiro, qué tal,", " todo bien.", " Sí."}},
      {"a comma before four words does not count",
       "Sí, claro, la capital de Francia es París. Y ya.",
       {"Sí, claro, la capital de Francia es París.", " Y ya."}},
      {"colon",
       "Tienes tres opciones claras: ir, volver o quedarte.",
       {"Tienes tres opciones claras:", " ir, volver o quedarte."}},
      {"sentence end after four words",
       "El cielo es azul hoy. Mañana llueve, dicen. Vale.",
       {"El cielo es azul hoy.", " Mañana llueve, dicen.", " Vale."}},
      {"a short first sentence waits for more words",
       "Hola. Soy Kelo y te ayudo hoy. Adiós.",
       {"Hola. Soy Kelo y te ayudo hoy.", " Adiós."}},
      {"twelve words without a mark",
       "uno dos tres cuatro cinco seis siete ocho nueve diez once doce trece catorce.",
       {"uno dos tres cuatro cinco seis siete ocho nueve diez once doce", " trece catorce."}},
      {"question and exclamation",
       "¿Sabes qué pasó ayer en casa? ¡Nada! Fin",
       {"¿Sabes qué pasó ayer en casa?", " ¡Nada!", " Fin"}},
      {"decimals and thousands are not marks",
       "Cuesta 3.5 euros o 1,25 dólares hoy. Listo.",
       {"Cuesta 3.5 euros o 1,25 dólares hoy.", " Listo."}},
      {"ellipsis and closing quotes stay with their sentence",
       "Dijo \"no lo sé bien...\" y se fue. Luego… nada.",
       {"Dijo \"no lo sé bien...\"", " y se fue.", " Luego…", " nada."}},
      {"later sentences are not cut at commas",
       "Una dos tres cuatro. Cinco, seis, siete. Ocho",
       {"Una dos tres cuatro.", " Cinco, seis, siete.", " Ocho"}},
      {"a line break ends a sentence",
       "Primero haz esto bien\nluego aquello\n",
       {"Primero haz esto bien", "\nluego aquello", "\n"}},
      {"a mark at the very end waits for the end of the text", "Esto es todo por hoy.", {"Esto es todo por hoy."}},
      {"nothing", "", {}},
  };
  for (const auto& c : casos) {
    // One byte at a time splits accented letters and the ellipsis character across calls, while
    // size() + 1 hands over the whole text at once. The pieces must not depend on how the text was
    // fed.
    for (size_t paso : {size_t{1}, size_t{3}, c.texto.size() + 1}) {
      SCOPED_TRACE(std::string(c.nombre) + ", fed " + std::to_string(paso) + " bytes at a time");
      auto piezas = trocear(c.texto, paso);
      EXPECT_EQ(piezas, c.piezas);
      std::string junto;
      for (const auto& p : piezas) junto += p;
      EXPECT_EQ(junto, c.texto);  // nothing lost, nothing repeated
    }
  }
}

// A clause is given as soon as the blank after it arrives, before the rest of the text.
TEST(TroceadorFrases, LaPrimeraClausulaSaleEnCuantoLlegaElBlancoQueLaSigue) {
  TroceadorFrases t;
  EXPECT_TRUE(t.agregar("La respuesta corta es").empty());
  EXPECT_TRUE(t.agregar(" esta,").empty());
  // The comma alone was not enough, as a digit could have followed it, as in 1,25. The blank
  // settles it and stays behind to open the next piece.
  EXPECT_EQ(t.agregar(" y"), (std::vector<std::string>{"La respuesta corta es esta,"}));
  EXPECT_TRUE(t.agregar(" sigue sin punto").empty());
  EXPECT_EQ(t.resto(), " y sigue sin punto");
}

}  // namespace
}  // namespace kelo::respuesta
