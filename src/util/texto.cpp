/*
 * Turns UTF-8 into code points, works on those, and encodes the result back, so a letter such as
 * "ñ" is never cut in half. a_u32 and a_utf8 are the two ends of that path, and the case, trimming
 * and white-space functions go through both, which also drops invalid bytes from their results.
 * The searching, replacing, joining and separator-splitting functions work on the raw bytes
 * instead and leave invalid ones in place. No function keeps state between calls.
 */
#include "util/texto.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace kelo::util {

std::u32string a_u32(std::string_view texto) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and push_back does
  // not reallocate.
  out.reserve(texto.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data());
  utf8proc_ssize_t restante = static_cast<utf8proc_ssize_t>(texto.size());
  while (restante > 0) {
    utf8proc_int32_t cp = 0;
    // `restante` is what stops the decoder at the end of the view, which need not be followed by a
    // NUL. For the bytes 'a', 0xFF, 'b' the middle call fails, one byte is skipped, and the result
    // is "ab".
    utf8proc_ssize_t n = utf8proc_iterate(p, restante, &cp);
    if (n <= 0) {  // invalid byte: drop it and go on
      ++p;
      --restante;
      continue;
    }
    out.push_back(static_cast<char32_t>(cp));
    p += n;
    restante -= n;
  }
  return out;
}

std::string a_utf8(char32_t cp) {
  // Four bytes are the longest UTF-8 form of a code point. For a value above 0x10FFFF utf8proc
  // writes nothing and returns 0, which gives an empty string.
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
}

std::string a_utf8(std::u32string_view texto) {
  std::string out;
  out.reserve(texto.size());
  utf8proc_uint8_t buf[4];
  for (char32_t cp : texto) {
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string utf8_valido(std::string_view bytes) { return a_utf8(a_u32(bytes)); }

// Counts after decoding: "año" is 4 bytes but gives 3.
size_t longitud_u8(std::string_view texto) { return a_u32(texto).size(); }

std::string _normalizar_texto(std::string_view texto) {
  if (texto.empty()) return {};
  std::string limpio = utf8_valido(texto);
  // Decomposed with an explicit length, so that a NUL inside the text does not end it.
  utf8proc_uint8_t* nfd = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(limpio.data()),
                                    static_cast<utf8proc_ssize_t>(limpio.size()), &nfd,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  // When the decomposition fails the text is only put in lower case, so its accents stay.
  if (n < 0 || !nfd) {
    std::free(nfd);
    return minusculas(limpio);
  }
  // utf8proc_map allocates the buffer with malloc, so it has to be released with free, also when a
  // later allocation throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guard(nfd, &std::free);
  std::u32string cps = a_u32(std::string_view(reinterpret_cast<const char*>(nfd), static_cast<size_t>(n)));
  std::u32string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    // This works because the text is decomposed: "Á" has become "A" plus the mark U+0301, the mark
    // is skipped, and "a" remains. In the same way "Año" becomes "ano".
    if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_MN) continue;
    out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return a_utf8(out);
}

std::string minusculas(std::string_view texto) {
  std::u32string cps = a_u32(texto);
  for (auto& cp : cps) cp = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
  return a_utf8(cps);
}

std::string mayusculas(std::string_view texto) {
  std::u32string cps = a_u32(texto);
  for (auto& cp : cps) cp = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
  return a_utf8(cps);
}

bool es_espacio(char32_t cp) {
  // The characters Python's str.isspace() accepts.
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {
// Moves the two ends inwards over white space, each only when its flag is set. The a < b tests
// keep a text made only of white space in range: both ends meet and the result is empty.
std::string recortar(std::string_view texto, bool izq, bool der) {
  std::u32string cps = a_u32(texto);
  size_t a = 0, b = cps.size();
  if (izq)
    while (a < b && es_espacio(cps[a])) ++a;
  if (der)
    while (b > a && es_espacio(cps[b - 1])) --b;
  return a_utf8(std::u32string_view(cps).substr(a, b - a));
}
}  // namespace

std::string trim(std::string_view t) { return recortar(t, true, true); }
std::string trim_izq(std::string_view t) { return recortar(t, true, false); }
std::string trim_der(std::string_view t) { return recortar(t, false, true); }

// `chars` is a set, not a prefix or suffix: with "-*" the text "*-a-b*" gives "a-b". An empty set
// strips nothing.
std::string strip_chars(std::string_view texto, std::string_view chars) {
  std::u32string cps = a_u32(texto);
  std::u32string set = a_u32(chars);
  size_t a = 0, b = cps.size();
  while (a < b && set.find(cps[a]) != std::u32string::npos) ++a;
  while (b > a && set.find(cps[b - 1]) != std::u32string::npos) --b;
  return a_utf8(std::u32string_view(cps).substr(a, b - a));
}

bool contiene(std::string_view t, std::string_view p) { return t.find(p) != std::string_view::npos; }
// substr shortens itself to the text's length, so a text shorter than the prefix compares unequal.
// An empty prefix matches.
bool empieza_con(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }
bool termina_con(std::string_view t, std::string_view s) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}

std::string reemplazar_todo(std::string texto, std::string_view de, std::string_view a) {
  // An empty `de` is found at every position, so the loop would not advance properly past it.
  if (de.empty()) return texto;
  size_t pos = 0;
  while ((pos = texto.find(de, pos)) != std::string::npos) {
    texto.replace(pos, de.size(), a);
    // Skips what was just inserted, so a replacement that contains `de` is not replaced again: "a"
    // to "aa" in "aba" gives "aabaa" and ends.
    pos += a.size();
  }
  return texto;
}

std::vector<std::string> dividir_espacios(std::string_view texto) {
  std::vector<std::string> out;
  std::u32string cps = a_u32(texto);
  std::u32string cur;
  for (char32_t cp : cps) {
    if (es_espacio(cp)) {
      // Only a non-empty word is stored, so leading, trailing and repeated white space yields no
      // empty parts.
      if (!cur.empty()) out.push_back(a_utf8(cur));
      cur.clear();
    } else {
      cur.push_back(cp);
    }
  }
  if (!cur.empty()) out.push_back(a_utf8(cur));
  return out;
}

// Empty parts are kept: "a||b" split at "|" gives "a", "" and "b", and an empty text gives one
// empty part. Callers that check the number of parts rely on this.
std::vector<std::string> dividir(std::string_view texto, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(texto);
    return out;
  }
  size_t ini = 0;
  while (true) {
    size_t p = texto.find(sep, ini);
    if (p == std::string_view::npos) {
      out.emplace_back(texto.substr(ini));
      break;
    }
    out.emplace_back(texto.substr(ini, p - ini));
    ini = p + sep.size();
  }
  return out;
}

std::string unir(const std::vector<std::string>& partes, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i) out += sep;
    out += partes[i];
  }
  return out;
}

}  // namespace kelo::util
