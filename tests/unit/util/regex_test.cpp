// Expected values are what Python 3's `re` module gives for the same pattern and text.
#include "util/regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelo::util {
namespace {

using V = std::vector<std::string>;
constexpr unsigned I = Regex::IGNORECASE;

struct CasoBusqueda {
  const char* patron;
  unsigned flags;
  const char* texto;
  std::optional<std::string> esperado;  // group 0 of re.search, or no match
};

TEST(Regex, SearchTable) {
  const std::vector<CasoBusqueda> casos = {
      // \b is Unicode aware: accented letters are word characters.
      {R"(\bnota\b)", 0, "anotación", std::nullopt},
      {R"(\bnota\b)", 0, "una nota.", "nota"},
      {R"(\bnota\b)", 0, "notación", std::nullopt},
      {R"(\bmañana\b)", 0, "pasado mañana.", "mañana"},
      {R"(\bmañana\b)", 0, "mañanas", std::nullopt},
      {R"(\bél\b)", 0, "dijo él.", "él"},
      {R"(\bcancion\b)", 0, "canción", std::nullopt},
      // A \b after a colon needs a letter or digit right after it.
      {R"(\bnota:\b)", 0, "nota:compra", "nota:"},
      {R"(\bnota:\b)", 0, "nota: compra", std::nullopt},
      {R"(\bnota:\b)", 0, "nota:", std::nullopt},
      // Case-insensitive matching folds accented capitals.
      {"ÁRBOL", I, "el árbol", "árbol"},
      {"árbol", I, "EL ÁRBOL", "ÁRBOL"},
      {"ñu", I, "UN ÑU", "ÑU"},
      {"árbol", 0, "ÁRBOL", std::nullopt},
      {"(?i)über", 0, "ÜBER alles", "ÜBER"},
      // Unicode classes.
      {R"(\d+)", 0, "tengo ٣٤ años", "٣٤"},
      {R"(\w+)", 0, "¡ñandú!", "ñandú"},
      {R"(\s+)", 0,
       "a\xC2\xA0"
       "b",
       "\xC2\xA0"},
      {R"(\W+)", 0, "ñandú, sí", ", "},
      // \Z is the very end; $ also matches before a final line feed.
      {R"(hola\Z)", 0, "hola\n", std::nullopt},
      {R"(hola\Z)", 0, "dice hola", "hola"},
      {R"(hola$)", 0, "hola\n", "hola"},
      {R"(^b)", 0, "a\nb", std::nullopt},
      {R"(^b)", Regex::MULTILINE, "a\nb", "b"},
      {R"(a.b)", 0, "a\nb", std::nullopt},
      {R"(a.b)", Regex::DOTALL, "a\nb", "a\nb"},
      {R"(\d+  # número
          \s*€)",
       Regex::VERBOSE, "cuesta 25 €", "25 €"},
      {R"((?P<x>[a-z])(?P=x))", 0, "abccd", "cc"},
  };
  for (const auto& c : casos) {
    auto m = re::search(c.patron, c.texto, c.flags);
    // Stops the test on a mismatch, because esperado is dereferenced below and must hold a value
    // whenever m does.
    ASSERT_EQ(m.has_value(), c.esperado.has_value()) << c.patron << " en " << c.texto;
    if (m) {
      EXPECT_EQ(m->group(), *c.esperado) << c.patron << " en " << c.texto;
    }
  }
}

TEST(Regex, MatchAndFullmatchAnchoring) {
  EXPECT_EQ(re::match(R"(\d+)", "12ab")->group(), "12");
  EXPECT_FALSE(re::match(R"(\d+)", "a12"));
  EXPECT_FALSE(re::fullmatch(R"(\d+)", "12ab"));
  EXPECT_EQ(re::fullmatch(R"(\d+)", "123")->group(), "123");
  // fullmatch backtracks into a longer alternative instead of failing.
  EXPECT_EQ(re::fullmatch("a|ab", "ab")->group(), "ab");
  EXPECT_FALSE(re::fullmatch("hola", "hola\n"));
  // match at a position is anchored there; search at a position may look behind it.
  Regex r(R"(\bb)");
  EXPECT_FALSE(r.match("ab", 1));
  // Starting at offset 1 does not make that the start of the text: the "a" before it still counts,
  // so there is no word boundary in front of "b". In "a b" the search moves on from the space and
  // finds one at offset 2.
  EXPECT_FALSE(r.search("ab", 1));
  EXPECT_TRUE(r.search("a b", 1));
}

TEST(Regex, FindallAndFinditer) {
  EXPECT_EQ(re::findall(R"(\d+)", "a1b22c333"), (V{"1", "22", "333"}));
  // When the pattern has one group, findall returns that group's text and not the whole match, so
  // the @ is dropped.
  EXPECT_EQ(re::findall(R"((\w+)@)", "ana@x luis@y"), (V{"ana", "luis"}));
  // Empty matches count: one at 0, one at 1, then "x", one right after it at 3 and one at the end.
  EXPECT_EQ(re::findall("x*", "abxd"), (V{"", "", "x", "", ""}));
  // An empty match moves on by a whole character, not a byte: before a, before ñ and at the end
  // make three, although the text has three bytes and four byte offsets.
  EXPECT_EQ(re::findall("", "añ"), (V{"", "", ""}));
  EXPECT_EQ(re::findall(R"(\bsí\b)", "sí, sísmico, sí"), (V{"sí", "sí"}));
  EXPECT_EQ(re::findall("z", "abc"), V{});

  // Offsets are byte offsets into the UTF-8 text.
  auto ms = Regex("ñ").finditer("añoñ");
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].start(), 1);
  EXPECT_EQ(ms[0].end(), 3);
  EXPECT_EQ(ms[1].start(), 4);

  auto vacias = Regex(R"(\b)").finditer("sí no");
  std::vector<std::ptrdiff_t> pos;
  for (const auto& m : vacias) pos.push_back(m.start());
  // The í takes bytes 1 and 2, so the first word ends at 3 and the second runs from 4 to 6.
  EXPECT_EQ(pos, (std::vector<std::ptrdiff_t>{0, 3, 4, 6}));
}

TEST(Regex, SubTable) {
  struct Caso {
    const char* patron;
    unsigned flags;
    const char* repl;
    const char* texto;
    // 0 means no limit, as in Python; any other number stops after that many replacements.
    size_t count;
    const char* esperado;
  };
  // In "abxd" the x is replaced and so is the empty match right after it, which gives the double
  // dash. \g<1>0 is the way to put a digit after a group, since \10 would be read as group 10. A
  // group that took no part is replaced by nothing, hence the empty brackets.
  const std::vector<Caso> casos = {
      {"x*", 0, "-", "abxd", 0, "-a-b--d-"},
      {"x*", 0, "-", "", 0, "-"},
      {R"((\w+) (\w+))", 0, R"(\2 \1)", "hola mundo", 0, "mundo hola"},
      {R"((\d+))", 0, R"(<\g<1>>)", "a1b22", 0, "a<1>b<22>"},
      {R"((?P<h>\d+):(?P<m>\d+))", 0, R"(\g<m>:\g<h>)", "10:30 y 11:45", 0, "30:10 y 45:11"},
      {R"((\d))", 0, R"(\g<1>0)", "5", 0, "50"},
      {R"(\d)", 0, R"(\g<0>\g<0>)", "a1", 0, "a11"},
      {"a", 0, "b", "aaa", 1, "baa"},
      {"a", 0, "b", "aaa", 2, "bba"},
      {R"(\s+)", 0, " ", "  a   b  ", 0, " a b "},
      {R"((a)|b)", 0, R"([\1])", "ab", 0, "[a][]"},
      {"á", 0, "a", "Ábaco ácido", 0, "Ábaco acido"},
      {"á", I, "a", "Ábaco ácido", 0, "abaco acido"},
      {",", 0, R"(\n)", "a,b", 0, "a\nb"},
      {",", 0, R"(\\)", "a,b", 0, "a\\b"},
      {R"(\bde\b)", 0, "DE", "de desde de", 0, "DE desde DE"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Regex(c.patron, c.flags).sub(c.repl, c.texto, c.count), c.esperado)
        << c.patron << " / " << c.repl << " / " << c.texto;
}

TEST(Regex, SubWithFunctionAndBadTemplate) {
  Regex r(R"(\d+)");
  // The function receives each match and its result takes that match's place: 1 becomes 2 and 20
  // becomes 40.
  EXPECT_EQ(r.sub([](const Match& m) { return std::to_string(std::stoi(m.group()) * 2); }, "a1 b20 c"), "a2 b40 c");
  EXPECT_THROW(Regex("(a)").sub(R"(\g<1)", "a"), std::invalid_argument);
}

TEST(Regex, SplitTable) {
  EXPECT_EQ(re::split(R"(,\s*)", "a, b,c"), (V{"a", "b", "c"}));
  // Text captured by a group in the separator is kept in the result, between the pieces it
  // separated.
  EXPECT_EQ(re::split("(,)", "a,b"), (V{"a", ",", "b"}));
  // Python gives None for a group that took no part; here it is "".
  EXPECT_EQ(re::split(R"((-)|(\+))", "1-2+3"), (V{"1", "-", "", "2", "", "+", "3"}));
  // The separator matches empty at 0, then x, then empty at 2 and at the end. The pieces between
  // those matches are "", "a", "", "b" and "".
  EXPECT_EQ(re::split("x*", "axb"), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(re::split(",", ",a,"), (V{"", "a", ""}));
  // The limit counts cuts, not pieces: one cut leaves the rest whole.
  EXPECT_EQ(Regex(",").split("a,b,c", 1), (V{"a", "b,c"}));
  EXPECT_EQ(re::split(R"(\s+y\s+)", "pan y leche y huevos"), (V{"pan", "leche", "huevos"}));
}

TEST(Regex, NamedAndOptionalGroups) {
  auto m = re::search(R"((?P<dia>\d{1,2}) de (?P<mes>\w+)(?: a las (?P<hora>\d+))?)", "el 5 de marzo");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("dia"), "5");
  EXPECT_EQ(m->group("mes"), "marzo");
  EXPECT_TRUE(m->matched("mes"));
  EXPECT_FALSE(m->matched("hora"));
  EXPECT_EQ(m->group("hora"), "");
  // A group that took no part has start -1 and empty text. As a group may also match empty text,
  // matched or the offset is what tells the two apart.
  EXPECT_EQ(m->start(3), -1);
  // Neither group 0 nor the non-capturing (?: ) is counted.
  EXPECT_EQ(m->num_groups(), 3u);
  EXPECT_EQ(m->groups(), (V{"5", "marzo", ""}));
  EXPECT_THROW(m->group("minuto"), std::out_of_range);

  auto n = re::search(R"((a)?b)", "xb");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->matched(1));
  EXPECT_EQ(n->start(0), 1);
}

TEST(Regex, MatchOutlivesTextAndPattern) {
  // Declared outside the block so that it is still read after both the text and the pattern are
  // destroyed. The match therefore cannot refer to either of them.
  std::optional<Match> m;
  {
    std::string texto = "pasado mañana";
    Regex r(R"((?P<d>mañana))");
    m = r.search(texto);
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("d"), "mañana");
}

TEST(Regex, InvalidPatternAndEscape) {
  EXPECT_THROW(Regex("("), std::invalid_argument);
  EXPECT_THROW(Regex("(?P<x>a)(?P<x>b)"), std::invalid_argument);
  const std::string literal = "1+1=2 (¿sí?) [a-z]* $5.^|\\";
  auto m = re::search(re::escape(literal), "dice " + literal + " fin");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), literal);
  // The escaped dot stands for a dot only; unescaped, it would match the b.
  EXPECT_FALSE(re::search(re::escape("a.c"), "abc"));
}

TEST(Regex, InvalidUtf8SubjectDoesNotThrow) {
  // 0xFF never occurs in valid UTF-8. It acts as a non-word character here and splits the two
  // words. The literal is in two parts because c and d are hex digits and would otherwise be read
  // into the \x escape.
  EXPECT_EQ(re::findall(R"(\w+)",
                        "ab\xFF"
                        "cd"),
            (V{"ab", "cd"}));
}

}  // namespace
}  // namespace kelo::util
