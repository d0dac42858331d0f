#pragma once
// Regular expressions with Python `re` semantics on Unicode text, on PCRE2
// (UTF + UCP): `(?P<name>...)`, Unicode \b \w \s \d, Unicode case folding.
// Offsets are byte offsets into the UTF-8 subject.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::util {

class Match {
 public:
  // Group text; an unmatched group gives "" (use matched() to tell them apart).
  std::string group(size_t i = 0) const;
  std::string group(std::string_view nombre) const;
  bool matched(size_t i) const;
  bool matched(std::string_view nombre) const;
  std::ptrdiff_t start(size_t i = 0) const;  // -1 when unmatched
  std::ptrdiff_t end(size_t i = 0) const;
  size_t num_groups() const { return ovector_.size() / 2 - 1; }  // without group 0
  // Python's m.groups(): every group's text, "" for unmatched ones.
  std::vector<std::string> groups() const;

 private:
  friend class Regex;
  std::shared_ptr<const std::string> subject_;  // shared by every match of one finditer
  std::vector<std::ptrdiff_t> ovector_;         // start/end pairs, -1 when unset
  std::shared_ptr<const void> code_;            // keeps the compiled pattern for name lookup
  int indice_nombre(std::string_view nombre) const;
};

class Regex {
 public:
  enum Flags : unsigned { NONE = 0, IGNORECASE = 1, DOTALL = 2, MULTILINE = 4, VERBOSE = 8 };
  // Throws std::invalid_argument with PCRE2's message when the pattern is invalid.
  explicit Regex(std::string_view patron, unsigned flags = NONE);

  std::optional<Match> search(std::string_view texto, size_t pos = 0) const;
  std::optional<Match> match(std::string_view texto, size_t pos = 0) const;  // anchored at pos
  std::optional<Match> fullmatch(std::string_view texto) const;
  std::vector<Match> finditer(std::string_view texto) const;
  // Python's findall: group 0 when the pattern has no group, group 1 when it has one;
  // with several groups use finditer.
  std::vector<std::string> findall(std::string_view texto) const;
  // Python's sub: `repl` may hold \1..\99, \g<1>, \g<name>, \n \t \\ escapes.
  std::string sub(std::string_view repl, std::string_view texto, size_t count = 0) const;
  std::string sub(const std::function<std::string(const Match&)>& fn, std::string_view texto, size_t count = 0) const;
  std::vector<std::string> split(std::string_view texto, size_t maxsplit = 0) const;
  size_t num_groups() const;
  const std::string& pattern() const { return patron_; }

 private:
  std::optional<Match> ejecutar(std::string_view texto, size_t pos, unsigned opciones,
                                std::shared_ptr<const std::string> sujeto = nullptr) const;
  std::string patron_;
  std::shared_ptr<const void> code_;
};

// Shortcuts with a compiled-pattern cache (thread safe), as Python's module functions.
namespace re {
const Regex& compilar(std::string_view patron, unsigned flags = Regex::NONE);
std::optional<Match> search(std::string_view patron, std::string_view texto, unsigned flags = Regex::NONE);
std::optional<Match> match(std::string_view patron, std::string_view texto, unsigned flags = Regex::NONE);
std::optional<Match> fullmatch(std::string_view patron, std::string_view texto, unsigned flags = Regex::NONE);
std::vector<std::string> findall(std::string_view patron, std::string_view texto, unsigned flags = Regex::NONE);
std::string sub(std::string_view patron, std::string_view repl, std::string_view texto, unsigned flags = Regex::NONE,
                size_t count = 0);
std::vector<std::string> split(std::string_view patron, std::string_view texto, unsigned flags = Regex::NONE);
// re.escape: every character other than ASCII letters, digits and '_' is escaped.
std::string escape(std::string_view texto);
}  // namespace re

}  // namespace kelo::util
