/*
 * Cuts and cleans UTF-8 text by looking at its bytes, and reads one string out of JSON that may
 * end anywhere. prefijo_cadena_json scans for the key instead of parsing, decodes the value with
 * hex4 and poner_utf8, and passes what it has through cortar_utf8 and entero, so that neither the
 * byte limit nor the end of the input leaves half a character at the end. The functions share no
 * state.
 */
#include "util/acotado.h"

#include <cstdint>

namespace kelo::util {

namespace {

bool es_continuacion(unsigned char c) { return (c & 0xC0) == 0x80; }

// U+00F1 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x31 give C3 B1.
void poner_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<uint32_t> hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// Without a character whose last bytes are missing (a text cut short).
std::string entero(std::string s) {
  size_t n = s.size();
  size_t k = 0;
  while (k < 3 && k < n && es_continuacion(static_cast<unsigned char>(s[n - 1 - k]))) ++k;
  // Nothing but continuation bytes, or no text: there is no lead byte to look at.
  if (k == n) return s;
  const auto lider = static_cast<unsigned char>(s[n - 1 - k]);
  size_t largo = lider >= 0xF0 ? 4 : lider >= 0xE0 ? 3 : lider >= 0xC0 ? 2 : 1;
  // E2 82 has k = 1 and a lead byte that announces 3 bytes, more than the 2 present, so both go.
  if (largo > k + 1) s.resize(n - 1 - k);
  return s;
}

}  // namespace

std::string cortar_utf8(std::string_view texto, size_t max_bytes) {
  if (texto.size() <= max_bytes) return std::string(texto);
  // texto[n] exists because the text is longer than max_bytes. "añ" is 61 C3 B1: a cut at 2 lands
  // on B1, steps back to 1 and leaves "a".
  size_t n = max_bytes;
  // Back to the start of the character the cut falls in.
  while (n > 0 && es_continuacion(static_cast<unsigned char>(texto[n]))) --n;
  return std::string(texto.substr(0, n));
}

std::string quitar_controles(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  for (size_t i = 0; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
    // U+0080-U+009F are C2 80 - C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < texto.size()) {
      const auto d = static_cast<unsigned char>(texto[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::optional<std::string> prefijo_cadena_json(std::string_view cuerpo, std::string_view clave, size_t max_bytes) {
  const std::string buscada = "\"" + std::string(clave) + "\"";
  size_t p = 0;
  while ((p = cuerpo.find(buscada, p)) != std::string_view::npos) {
    size_t i = p + buscada.size();
    while (i < cuerpo.size() && (cuerpo[i] == ' ' || cuerpo[i] == '\n' || cuerpo[i] == '\r' || cuerpo[i] == '\t')) ++i;
    // No colon means the match was not a member name, as in {"type":"message","message":"x"} when
    // the key is message: the search goes on behind it.
    if (i >= cuerpo.size() || cuerpo[i] != ':') {
      p += buscada.size();
      continue;
    }
    ++i;
    while (i < cuerpo.size() && (cuerpo[i] == ' ' || cuerpo[i] == '\n' || cuerpo[i] == '\r' || cuerpo[i] == '\t')) ++i;
    if (i >= cuerpo.size() || cuerpo[i] != '"') {
      p += buscada.size();
      continue;
    }
    ++i;
    std::string out;
    // One decoded escape can add up to four bytes, so out may pass the limit by three; the cut at
    // the end takes that back.
    while (i < cuerpo.size() && out.size() < max_bytes) {
      const char c = cuerpo[i];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        ++i;
        continue;
      }
      if (i + 1 >= cuerpo.size()) break;  // cut in the middle of an escape
      const char e = cuerpo[i + 1];
      i += 2;
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          auto cp = hex4(cuerpo, i);
          // A broken or cut escape ends the value here, with what was decoded before it.
          if (!cp) return entero(cortar_utf8(out, max_bytes));
          i += 4;
          // Beyond U+FFFF, JSON uses two escapes: D83D and DE00 give 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            auto bajo =
                i + 1 < cuerpo.size() && cuerpo[i] == '\\' && cuerpo[i + 1] == 'u' ? hex4(cuerpo, i + 2) : std::nullopt;
            if (!bajo || *bajo < 0xDC00 || *bajo > 0xDFFF) return entero(cortar_utf8(out, max_bytes));
            i += 6;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*bajo - 0xDC00);
          }
          poner_utf8(out, *cp);
          break;
        }
        default:
          out += e;
          break;  // \" \\ \/
      }
    }
    return entero(cortar_utf8(out, max_bytes));
  }
  return std::nullopt;
}

}  // namespace kelo::util
