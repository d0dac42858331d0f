#include "rag_utils/troceo.h"

#include <deque>
#include <string_view>

#include "util/texto.h"

namespace kelo::rag_utils {

namespace {

using Texto = std::u32string;
using Vista = std::u32string_view;

const Texto SEPARADORES[] = {U"\n\n", U"\n", U" ", U""};
constexpr size_t NUM_SEPARADORES = 4;

Vista recortar(Vista v) {
  size_t a = 0, b = v.size();
  while (a < b && util::es_espacio(v[a])) ++a;
  while (b > a && util::es_espacio(v[b - 1])) --b;
  return v.substr(a, b - a);
}

// UTF-8 to code points in one pass into a buffer sized once; invalid bytes are dropped.
Texto decodificar(const std::string& s) {
  Texto out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > n) {
      ++i;
      continue;
    }
    char32_t cp = c & (0x7F >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

class Divisor {
 public:
  Divisor(size_t tamano, size_t solape) : tamano_(tamano), solape_(solape) {}

  void dividir(Vista texto, size_t primer_sep, std::vector<std::string>& salida) const {
    // The first separator that occurs in the text; "" (between characters) always does.
    size_t elegido = NUM_SEPARADORES - 1;
    for (size_t i = primer_sep; i < NUM_SEPARADORES; ++i) {
      if (SEPARADORES[i].empty() || texto.find(SEPARADORES[i]) != Vista::npos) {
        elegido = i;
        break;
      }
    }
    const Texto& sep = SEPARADORES[elegido];
    // Separators left to cut an oversized piece (none after splitting by characters).
    size_t siguiente = sep.empty() ? NUM_SEPARADORES : elegido + 1;

    std::vector<Vista> piezas;
    if (sep.empty()) {
      piezas.reserve(texto.size());
      for (size_t i = 0; i < texto.size(); ++i) piezas.push_back(texto.substr(i, 1));
    } else {
      size_t inicio = 0;
      size_t p = texto.find(sep);
      while (p != Vista::npos) {
        if (p > inicio) piezas.push_back(texto.substr(inicio, p - inicio));
        inicio = p;  // the separator starts the next piece
        p = texto.find(sep, p + sep.size());
      }
      if (inicio < texto.size()) piezas.push_back(texto.substr(inicio));
    }

    std::vector<Vista> buenas;
    for (Vista s : piezas) {
      if (s.size() < tamano_) {
        buenas.push_back(s);
        continue;
      }
      if (!buenas.empty()) {
        unir(buenas, salida);
        buenas.clear();
      }
      if (siguiente >= NUM_SEPARADORES)
        salida.push_back(util::a_utf8(s));
      else
        dividir(s, siguiente, salida);
    }
    if (!buenas.empty()) unir(buenas, salida);
  }

 private:
  void emitir(const std::deque<Vista>& actual, std::vector<std::string>& salida) const {
    if (actual.empty()) return;
    // Consecutive pieces are contiguous in the text: the chunk is one span.
    const char32_t* a = actual.front().data();
    const char32_t* b = actual.back().data() + actual.back().size();
    Vista v = recortar(Vista(a, static_cast<size_t>(b - a)));
    if (!v.empty()) salida.push_back(util::a_utf8(v));
  }

  void unir(const std::vector<Vista>& piezas, std::vector<std::string>& salida) const {
    std::deque<Vista> actual;
    size_t total = 0;
    for (Vista d : piezas) {
      size_t n = d.size();
      if (total + n > tamano_) {
        if (!actual.empty()) {
          emitir(actual, salida);
          while (total > solape_ || (total + n > tamano_ && total > 0)) {
            total -= actual.front().size();
            actual.pop_front();
          }
        }
      }
      actual.push_back(d);
      total += n;
    }
    emitir(actual, salida);
  }

  size_t tamano_;
  size_t solape_;
};

}  // namespace

std::vector<std::string> dividir_texto(const std::string& texto, size_t tamano, size_t solape) {
  std::vector<std::string> out;
  if (tamano == 0) return out;
  Texto u = decodificar(texto);
  if (u.empty()) return out;
  Divisor(tamano, solape).dividir(u, 0, out);
  return out;
}

std::vector<Trozo> dividir_documentos(const std::vector<Documento>& docs) {
  std::vector<Trozo> out;
  for (const auto& d : docs)
    for (auto& t : dividir_texto(d.texto)) out.push_back(Trozo{std::move(t), d.metadata});
  return out;
}

}  // namespace kelo::rag_utils
