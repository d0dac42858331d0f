#include "kelo/respuesta/frases.h"

namespace kelo::respuesta {
namespace {

constexpr size_t kPalabrasMinimas = 4;   // before the first clause may end
constexpr size_t kPalabrasMaximas = 12;  // the first clause ends here without a mark

bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Length of the sentence end ('.', '!', '?', '…') at i, or 0.
size_t fin_de_frase(std::string_view t, size_t i) {
  const char c = t[i];
  if (c == '.' || c == '!' || c == '?') return 1;
  if (t.compare(i, 3, "\xE2\x80\xA6") == 0) return 3;  // …
  return 0;
}

// Length of a closing quote or bracket at i that stays with the sentence before it, or 0.
size_t cierre(std::string_view t, size_t i) {
  const char c = t[i];
  if (c == '"' || c == '\'' || c == ')' || c == ']') return 1;
  if (t.compare(i, 2, "\xC2\xBB") == 0) return 2;      // »
  if (t.compare(i, 3, "\xE2\x80\x9D") == 0) return 3;  // ”
  if (t.compare(i, 3, "\xE2\x80\x99") == 0) return 3;  // ’
  return 0;
}

}  // namespace

std::vector<std::string> TroceadorFrases::agregar(std::string_view texto) {
  pendiente_.append(texto);
  std::vector<std::string> out;
  while (auto p = siguiente()) out.push_back(std::move(*p));
  return out;
}

std::string TroceadorFrases::resto() {
  std::string r = std::move(pendiente_);
  pendiente_.clear();
  primera_ = false;
  return r;
}

std::optional<std::string> TroceadorFrases::siguiente() {
  const std::string_view t = pendiente_;
  size_t palabras = 0;  // complete words before i
  bool en_palabra = false;
  auto cortar = [this](size_t n) {
    std::string p = pendiente_.substr(0, n);
    pendiente_.erase(0, n);
    primera_ = false;
    return p;
  };
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (es_blanco(c)) {
      if (en_palabra) {
        ++palabras;
        en_palabra = false;
        if (primera_ && palabras >= kPalabrasMaximas) return cortar(i);
      }
      // A line break ends a sentence.
      if (c == '\n' && palabras > 0 && (!primera_ || palabras >= kPalabrasMinimas)) return cortar(i);
      ++i;
      continue;
    }
    en_palabra = true;
    size_t marca = fin_de_frase(t, i);
    const bool clausula = marca == 0 && (c == ',' || c == ':');
    if (clausula) marca = 1;
    if (marca == 0) {
      ++i;
      continue;
    }
    // The run of marks and closing quotes, then a blank decides.
    size_t j = i + marca;
    for (;;) {
      if (j >= t.size()) break;
      size_t n = fin_de_frase(t, j);
      if (n == 0) n = cierre(t, j);
      if (n == 0) break;
      j += n;
    }
    if (j >= t.size()) return std::nullopt;  // what follows is not known yet
    if (es_blanco(t[j])) {
      const size_t con_esta = palabras + 1;
      const bool basta = !primera_ || con_esta >= kPalabrasMinimas;
      if (basta && (!clausula || primera_)) return cortar(j);
    }
    i = j;
  }
  return std::nullopt;
}

}  // namespace kelo::respuesta
