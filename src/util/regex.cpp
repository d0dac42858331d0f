// Wraps PCRE2 so that patterns, matches and replacements behave like Python's re module. A Regex
// compiles its pattern once; search, match, fullmatch and finditer all run it through ejecutar,
// which copies the offsets into a Match, and findall, sub and split build on finditer. A Match
// shares ownership of the subject text and the compiled code, so it stays usable after the Regex
// and the caller's text are gone. The re shortcuts take their Regex from a process-wide cache. The
// code unit width must be defined before pcre2.h is included, since it selects the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace kelo::util {
namespace {

// The classes hold the compiled code as const void, which keeps pcre2.h out of the header; this
// restores its type.
const pcre2_code* codigo(const std::shared_ptr<const void>& p) { return static_cast<const pcre2_code*>(p.get()); }

// Python's \Z is PCRE2's \z; everything else we use is spelled the same way.
std::string traducir_patron(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    // An escape is consumed as a pair, so in \\Z the first two characters are a literal backslash
    // and the Z after them stays a plain letter. The translation matters because PCRE2's own \Z
    // also matches before a final newline.
    if (p[i] == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'Z') {
        out += "\\z";
      } else {
        out += p[i];
        out += p[i + 1];
      }
      ++i;
    } else {
      out += p[i];
    }
  }
  return out;
}

// Steps over one UTF-8 character by skipping continuation bytes (10xxxxxx): with a two-byte ñ at
// 0, position 0 becomes 2. At the end of the text it returns a position past the end, which stops
// finditer.
size_t avanzar_un_caracter(std::string_view s, size_t pos) {
  if (pos >= s.size()) return pos + 1;
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

// ---------------------------------------------------------------- Match

std::string Match::group(size_t i) const {
  if (!matched(i)) return {};
  return subject_->substr(static_cast<size_t>(ovector_[2 * i]),
                          static_cast<size_t>(ovector_[2 * i + 1] - ovector_[2 * i]));
}

// Group i uses slots 2i and 2i+1, so a number beyond the pattern's groups counts as unmatched
// rather than failing, and group() then gives "".
bool Match::matched(size_t i) const { return 2 * i + 1 < ovector_.size() && ovector_[2 * i] >= 0; }

// PCRE2 wants a NUL-terminated name, hence the copy of the view. An unknown name throws, unlike an
// unknown number.
int Match::indice_nombre(std::string_view nombre) const {
  std::string n(nombre);
  int r = pcre2_substring_number_from_name(codigo(code_), reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (r < 0) throw std::out_of_range("no such group: " + n);
  return r;
}

std::string Match::group(std::string_view nombre) const { return group(static_cast<size_t>(indice_nombre(nombre))); }
bool Match::matched(std::string_view nombre) const { return matched(static_cast<size_t>(indice_nombre(nombre))); }
std::ptrdiff_t Match::start(size_t i) const { return matched(i) ? ovector_[2 * i] : -1; }
std::ptrdiff_t Match::end(size_t i) const { return matched(i) ? ovector_[2 * i + 1] : -1; }

std::vector<std::string> Match::groups() const {
  std::vector<std::string> out;
  for (size_t i = 1; i <= num_groups(); ++i) out.push_back(group(i));
  return out;
}

// ---------------------------------------------------------------- Regex

Regex::Regex(std::string_view patron, unsigned flags) : patron_(patron) {
  // With MATCH_INVALID_UTF, malformed bytes in the subject do not make the call fail; they simply
  // cannot be part of a match.
  uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
  if (flags & DOTALL) opts |= PCRE2_DOTALL;
  if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
  if (flags & VERBOSE) opts |= PCRE2_EXTENDED;
  std::string traducido = traducir_patron(patron);
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* c =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(traducido.data()), traducido.size(), opts, &err, &off, nullptr);
  if (!c) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::invalid_argument("regex '" + patron_ + "': " + reinterpret_cast<char*>(buf) + " at " +
                                std::to_string(off));
  }
  // JIT only adds speed: where it is unavailable, pcre2_match interprets the pattern, so the
  // result is not checked.
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
  // The deleter travels with the pointer, so the code is freed when the last Regex or Match that
  // shares it goes away.
  code_ = std::shared_ptr<const void>(
      c, [](const void* p) { pcre2_code_free(static_cast<pcre2_code*>(const_cast<void*>(p))); });
}

size_t Regex::num_groups() const {
  uint32_t n = 0;
  pcre2_pattern_info(codigo(code_), PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

// Runs one match from byte pos; the offsets it stores count from the start of texto, not from pos.
// A pos equal to the size is valid and can give an empty match at the end. No match and an error
// from pcre2_match both return nullopt.
std::optional<Match> Regex::ejecutar(std::string_view texto, size_t pos, unsigned opciones,
                                     std::shared_ptr<const std::string> sujeto) const {
  if (pos > texto.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(codigo(code_), nullptr);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> guard(md, &pcre2_match_data_free);
  int rc =
      pcre2_match(codigo(code_), reinterpret_cast<PCRE2_SPTR>(texto.data()), texto.size(), pos, opciones, md, nullptr);
  if (rc < 0) return std::nullopt;
  Match m;
  // Without a shared subject the match takes its own copy, because texto is a view that may not
  // outlive it.
  m.subject_ = sujeto ? std::move(sujeto) : std::make_shared<const std::string>(texto);
  m.code_ = code_;
  uint32_t pares = pcre2_get_ovector_count(md);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  size_t n = num_groups() + 1;
  m.ovector_.assign(2 * n, -1);
  for (size_t i = 0; i < n && i < pares; ++i) {
    // rc is one more than the highest group that took part, and groups below it may still be
    // unset. For (a)|(b) on "a", rc is 2 and the offsets become 0,1, 0,1, -1,-1.
    if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET) {
      m.ovector_[2 * i] = static_cast<std::ptrdiff_t>(ov[2 * i]);
      m.ovector_[2 * i + 1] = static_cast<std::ptrdiff_t>(ov[2 * i + 1]);
    }
  }
  return m;
}

std::optional<Match> Regex::search(std::string_view texto, size_t pos) const { return ejecutar(texto, pos, 0); }

// Only the start is fixed: "b" on "ab" matches with pos 1 but not with pos 0, and text may remain
// after the match.
std::optional<Match> Regex::match(std::string_view texto, size_t pos) const {
  return ejecutar(texto, pos, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::string_view texto) const {
  // ENDANCHORED makes the engine backtrack until it reaches the end: a|ab on "ab" matches "ab",
  // whereas testing the end afterwards would see only "a".
  return ejecutar(texto, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Collects the matches from left to right without overlap. After an empty match it first tries a
// non-empty one at the same place, then moves on one character and searches normally; without this
// it would loop forever. For a* on "baac" the results are "" at 0, "aa" at 1, "" at 3 and "" at 4.
std::vector<Match> Regex::finditer(std::string_view texto) const {
  std::vector<Match> out;
  // One copy of the text for all the matches.
  auto sujeto = std::make_shared<const std::string>(texto);
  size_t pos = 0;
  bool ultimo_vacio = false;
  while (pos <= texto.size()) {
    std::optional<Match> m;
    if (ultimo_vacio) {
      // Python never returns an empty match right where the previous empty one was.
      m = ejecutar(texto, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, sujeto);
      if (!m) {
        pos = avanzar_un_caracter(texto, pos);
        ultimo_vacio = false;
        if (pos > texto.size()) break;
        m = ejecutar(texto, pos, 0, sujeto);
      }
    } else {
      m = ejecutar(texto, pos, 0, sujeto);
    }
    if (!m) break;
    size_t fin = static_cast<size_t>(m->end(0));
    ultimo_vacio = m->start(0) == m->end(0);
    pos = fin;
    out.push_back(std::move(*m));
  }
  return out;
}

std::vector<std::string> Regex::findall(std::string_view texto) const {
  std::vector<std::string> out;
  // A match in which group 1 took no part still adds an entry, "".
  size_t g = num_groups() >= 1 ? 1 : 0;
  for (const auto& m : finditer(texto)) out.push_back(m.group(g));
  return out;
}

namespace {
std::string expandir_plantilla(std::string_view repl, const Match& m) {
  std::string out;
  for (size_t i = 0; i < repl.size(); ++i) {
    char c = repl[i];
    if (c != '\\' || i + 1 >= repl.size()) {
      out += c;
      continue;
    }
    char d = repl[i + 1];
    // Takes at most two digits, so \123 is group 12 followed by "3", and \g<1>0 is the way to
    // write group 1 followed by "0". \0 is the whole match.
    if (d >= '0' && d <= '9') {
      size_t j = i + 1;
      std::string num;
      while (j < repl.size() && num.size() < 2 && repl[j] >= '0' && repl[j] <= '9') num += repl[j++];
      out += m.group(static_cast<size_t>(std::stoi(num)));
      // Leaves i on the last digit, as the loop's own increment moves past it.
      i = j - 1;
    } else if (d == 'g' && i + 2 < repl.size() && repl[i + 2] == '<') {
      size_t cierre = repl.find('>', i + 3);
      if (cierre == std::string_view::npos) throw std::invalid_argument("missing > in group reference");
      std::string nombre(repl.substr(i + 3, cierre - i - 3));
      // A name made only of digits is a group number; anything else, even an empty name, is looked
      // up by name and throws when unknown.
      bool numerico = !nombre.empty() && nombre.find_first_not_of("0123456789") == std::string::npos;
      out += numerico ? m.group(static_cast<size_t>(std::stoul(nombre))) : m.group(nombre);
      i = cierre;
    } else {
      switch (d) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '\\':
          out += '\\';
          break;
        // An unknown escape keeps its backslash, so \d in the template comes out as \d.
        default:
          out += '\\';
          out += d;
          break;
      }
      ++i;
    }
  }
  return out;
}
}  // namespace

// Copies the text between matches and puts fn's result in place of each match. A count of 0
// replaces them all; otherwise the text after the last replacement is copied unchanged.
std::string Regex::sub(const std::function<std::string(const Match&)>& fn, std::string_view texto, size_t count) const {
  std::string out;
  size_t ultimo = 0, hechos = 0;
  for (const auto& m : finditer(texto)) {
    if (count && hechos >= count) break;
    out.append(texto.substr(ultimo, static_cast<size_t>(m.start(0)) - ultimo));
    out += fn(m);
    ultimo = static_cast<size_t>(m.end(0));
    ++hechos;
  }
  out.append(texto.substr(ultimo));
  return out;
}

std::string Regex::sub(std::string_view repl, std::string_view texto, size_t count) const {
  std::string plantilla(repl);
  return sub([&](const Match& m) { return expandir_plantilla(plantilla, m); }, texto, count);
}

// Captured groups go between the pieces: "a,b" split on (,) gives "a", ",", "b". Empty matches
// split too: x* on "ab" gives "", "a", "b", "". A maxsplit of 0 means no limit.
std::vector<std::string> Regex::split(std::string_view texto, size_t maxsplit) const {
  std::vector<std::string> out;
  size_t ultimo = 0, hechos = 0;
  for (const auto& m : finditer(texto)) {
    if (maxsplit && hechos >= maxsplit) break;
    out.emplace_back(texto.substr(ultimo, static_cast<size_t>(m.start(0)) - ultimo));
    for (size_t g = 1; g <= m.num_groups(); ++g) out.push_back(m.group(g));
    ultimo = static_cast<size_t>(m.end(0));
    ++hechos;
  }
  out.emplace_back(texto.substr(ultimo));
  return out;
}

// ---------------------------------------------------------------- module shortcuts

namespace re {

// Entries are never removed and each Regex sits behind its own pointer, so the returned reference
// stays valid as the map grows. The lock covers lookup and compilation, not matching. An invalid
// pattern throws before anything is stored.
const Regex& compilar(std::string_view patron, unsigned flags) {
  static std::mutex mtx;
  static std::map<std::pair<std::string, unsigned>, std::unique_ptr<Regex>> cache;
  std::lock_guard<std::mutex> lk(mtx);
  auto clave = std::make_pair(std::string(patron), flags);
  auto it = cache.find(clave);
  if (it != cache.end()) return *it->second;
  auto r = std::make_unique<Regex>(patron, flags);
  const Regex& ref = *r;
  cache.emplace(std::move(clave), std::move(r));
  return ref;
}

std::optional<Match> search(std::string_view p, std::string_view t, unsigned f) { return compilar(p, f).search(t); }
std::optional<Match> match(std::string_view p, std::string_view t, unsigned f) { return compilar(p, f).match(t); }
std::optional<Match> fullmatch(std::string_view p, std::string_view t, unsigned f) {
  return compilar(p, f).fullmatch(t);
}
std::vector<std::string> findall(std::string_view p, std::string_view t, unsigned f) {
  return compilar(p, f).findall(t);
}
std::string sub(std::string_view p, std::string_view r, std::string_view t, unsigned f, size_t count) {
  return compilar(p, f).sub(r, t, count);
}
std::vector<std::string> split(std::string_view p, std::string_view t, unsigned f) { return compilar(p, f).split(t); }

std::string escape(std::string_view texto) {
  std::string out;
  for (char c : texto) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte characters, and a backslash would be harmless only
    // to ASCII punctuation, so they pass through: "a.b" becomes "a\.b" and "ñ" is unchanged.
    bool simple = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
    if (!simple) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace re
}  // namespace kelo::util
