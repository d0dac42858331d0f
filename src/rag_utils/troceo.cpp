#include "rag_utils/troceo.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "util/texto.h"

namespace kelo::rag_utils {

namespace {

// The text is worked on as UTF-8 bytes: the separators are ASCII, so they are found as
// bytes, and every piece and chunk is a span of the text; lengths count code points.
constexpr std::string_view SEPARADORES[] = {"\n\n", "\n", " ", ""};
constexpr size_t NUM_SEPARADORES = 4;

bool es_continuacion(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at p[i] (the same rules as a strict decoder:
// no overlong forms, no surrogates, nothing above U+10FFFF), or 0 when it is not one.
size_t secuencia_valida(const unsigned char* p, size_t n, size_t i) {
  unsigned char c = p[i];
  if (c < 0x80) return 1;
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > n) return 0;
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if (!es_continuacion(p[i + k])) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// Offset of the first byte that does not start a valid sequence (n when there is none);
// `ascii` tells whether every byte before it is ASCII.
size_t primer_invalido(std::string_view s, bool& ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  ascii = true;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = secuencia_valida(p, n, i);
    if (len == 0) return i;
    ascii = false;
    i += len;
  }
  return n;
}

// The text without its invalid bytes.
std::string sin_invalidos(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = secuencia_valida(p, s.size(), i);
    if (len == 0) {
      ++i;
      continue;
    }
    out.append(s.data() + i, len);
    i += len;
  }
  return out;
}

// The code point that starts at p[i] (a valid sequence).
char32_t decodificar_en(const unsigned char* p, size_t i, size_t& len) {
  unsigned char c = p[i];
  if (c < 0x80) {
    len = 1;
    return c;
  }
  len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
  return cp;
}

struct Pieza {
  size_t ini;  // bytes
  size_t fin;
  size_t cps;  // code points
};

class Divisor {
 public:
  Divisor(std::string_view texto, bool ascii, size_t tamano, size_t solape)
      : t_(texto),
        p_(reinterpret_cast<const unsigned char*>(texto.data())),
        ascii_(ascii),
        tamano_(tamano),
        solape_(solape) {}

  void dividir(size_t ini, size_t fin, size_t primer_sep, std::vector<std::string>& salida) const {
    const std::string_view texto = t_.substr(ini, fin - ini);
    // The first separator that occurs in the text; "" (between characters) always does.
    size_t elegido = NUM_SEPARADORES - 1;
    size_t primero = std::string_view::npos;
    for (size_t i = primer_sep; i + 1 < NUM_SEPARADORES; ++i) {
      primero = texto.find(SEPARADORES[i]);
      if (primero != std::string_view::npos) {
        elegido = i;
        break;
      }
    }
    if (elegido == NUM_SEPARADORES - 1) {
      por_caracteres(ini, fin, salida);
      return;
    }
    const std::string_view sep = SEPARADORES[elegido];
    const size_t siguiente = elegido + 1;  // separators left to cut an oversized piece

    // Pieces in order, each separator opening the piece that follows it; a run of pieces
    // shorter than the chunk size is merged, a longer piece is cut again on its own.
    std::vector<Pieza> buenas;
    auto pieza = [&](size_t a, size_t b) {
      size_t n = contar(a, b);
      if (n < tamano_) {
        buenas.push_back({a, b, n});
        return;
      }
      if (!buenas.empty()) {
        unir(buenas, salida);
        buenas.clear();
      }
      dividir(a, b, siguiente, salida);
    };
    size_t inicio = 0;
    size_t p = primero;
    while (p != std::string_view::npos) {
      if (p > inicio) pieza(ini + inicio, ini + p);
      inicio = p;
      p = texto.find(sep, p + sep.size());
    }
    if (inicio < texto.size()) pieza(ini + inicio, fin);
    if (!buenas.empty()) unir(buenas, salida);
  }

 private:
  size_t contar(size_t a, size_t b) const {
    if (ascii_) return b - a;
    size_t n = 0;
    for (size_t i = a; i < b; ++i) n += !es_continuacion(p_[i]);
    return n;
  }

  // The offset `n` code points after `pos` (at most `fin`).
  size_t avanzar(size_t pos, size_t n, size_t fin) const {
    if (ascii_) return std::min(pos + n, fin);
    while (n > 0 && pos < fin) {
      ++pos;
      while (pos < fin && es_continuacion(p_[pos])) ++pos;
      --n;
    }
    return pos;
  }

  bool espacio_en(size_t i, size_t& len) const { return util::es_espacio(decodificar_en(p_, i, len)); }

  // Pushes the span trimmed of white space, unless nothing is left.
  void emitir(size_t a, size_t b, std::vector<std::string>& salida) const {
    size_t len = 0;
    while (a < b && espacio_en(a, len)) a += len;
    while (b > a) {
      size_t i = b - 1;
      while (i > a && es_continuacion(p_[i])) --i;
      if (!espacio_en(i, len)) break;
      b = i;
    }
    if (b > a) salida.emplace_back(t_.substr(a, b - a));
  }

  // Merges pieces into chunks of at most tamano_ code points; each chunk after the first
  // starts with the last pieces of the previous one that fit in solape_ and leave room for
  // the next piece. Consecutive pieces are contiguous in the text: a chunk is one span.
  void unir(const std::vector<Pieza>& piezas, std::vector<std::string>& salida) const {
    size_t lo = 0, total = 0;
    for (size_t i = 0; i < piezas.size(); ++i) {
      const size_t n = piezas[i].cps;
      if (total + n > tamano_ && i > lo) {
        emitir(piezas[lo].ini, piezas[i - 1].fin, salida);
        while (total > solape_ || (total + n > tamano_ && total > 0)) total -= piezas[lo++].cps;
      }
      total += n;
    }
    if (lo < piezas.size()) emitir(piezas[lo].ini, piezas.back().fin, salida);
  }

  // Splitting between characters: every piece is one character, so the merged chunks are
  // windows of tamano_ characters, each starting min(solape_, tamano_ - 1) characters
  // before the end of the previous one.
  void por_caracteres(size_t ini, size_t fin, std::vector<std::string>& salida) const {
    if (tamano_ == 1) {
      // A character is already as long as a chunk: each one stands alone, untrimmed.
      for (size_t a = ini; a < fin;) {
        size_t b = avanzar(a, 1, fin);
        salida.emplace_back(t_.substr(a, b - a));
        a = b;
      }
      return;
    }
    const size_t paso = tamano_ - std::min(solape_, tamano_ - 1);
    for (size_t a = ini;;) {
      size_t b = avanzar(a, tamano_, fin);
      emitir(a, b, salida);
      if (b >= fin) break;
      a = avanzar(a, paso, fin);
    }
  }

  std::string_view t_;
  const unsigned char* p_;
  bool ascii_;
  size_t tamano_;
  size_t solape_;
};

}  // namespace

std::vector<std::string> dividir_texto(const std::string& texto, size_t tamano, size_t solape) {
  std::vector<std::string> out;
  if (tamano == 0 || texto.empty()) return out;
  bool ascii = true;
  std::string_view v = texto;
  std::string limpio;
  if (primer_invalido(v, ascii) != v.size()) {
    // Bytes that are not UTF-8 are left out.
    limpio = sin_invalidos(v);
    v = limpio;
    primer_invalido(v, ascii);
  }
  if (v.empty()) return out;
  Divisor(v, ascii, tamano, solape).dividir(0, v.size(), 0, out);
  return out;
}

std::vector<Trozo> dividir_documentos(const std::vector<Documento>& docs) {
  std::vector<Trozo> out;
  for (const auto& d : docs)
    for (auto& t : dividir_texto(d.texto)) out.push_back(Trozo{std::move(t), d.metadata});
  return out;
}

}  // namespace kelo::rag_utils
