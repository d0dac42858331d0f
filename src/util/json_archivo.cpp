/*
 * Turns JSON values into the text Python would write and reads them back, with saves that replace
 * a file whole or leave it as it was. Loading passes the file's bytes to parsear_json, which
 * measures the nesting before the parser runs; saving passes the text of the recursive printer to
 * escribir_atomico. The folder helpers remove what interrupted saves left and move unusable files
 * aside. proteger_si_danado has to run before the save that would replace such a file, because a
 * save does not look at the old content.
 */
#include "util/json_archivo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "util/log.h"
#include "util/sistema.h"

namespace kelo::util {

// Takes the digits and the exponent from to_chars, then places the point itself. For -1234.5 the
// digits are 12345 and the exponent is 3; the sign is put back at the end, so negative zero gives
// "-0.0".
std::string repr_float(double v) {
  // These go first because to_chars writes them without the exponent that the code below searches
  // for.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);  // e.g. "-1.2345e+03"
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.erase(0, 1);
  }
  size_t epos = s.find('e');
  int exp10 = std::stoi(s.substr(epos + 1));
  std::string digitos;
  for (size_t i = 0; i < epos; ++i)
    if (s[i] != '.') digitos += s[i];
  while (digitos.size() > 1 && digitos.back() == '0') digitos.pop_back();
  std::string out;
  // Exponents from -4 to 15 use fixed notation: 1e15 becomes "1000000000000000.0", while 1e16
  // becomes "1e+16".
  if (exp10 < -4 || exp10 >= 16) {
    out = digitos.substr(0, 1);
    if (digitos.size() > 1) out += "." + digitos.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += eb;
  } else if (exp10 < 0) {
    // For 0.00015 the digits are 15 and the exponent is -4, so three zeros go between the point
    // and the digits.
    out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digitos;
  } else {
    // Number of digits before the point. Digits 12 with exponent 3 give 4, so two zeros are added
    // and the result is "1200.0"; digits 12345 are split into "1234.5".
    size_t ent = static_cast<size_t>(exp10) + 1;
    if (digitos.size() <= ent) {
      out = digitos + std::string(ent - digitos.size(), '0') + ".0";
    } else {
      out = digitos.substr(0, ent) + "." + digitos.substr(ent);
    }
  }
  return neg ? "-" + out : out;
}

namespace {

void escribir_cadena(std::string& out, const std::string& s) {
  out += '"';
  // Unsigned on purpose: the bytes of a UTF-8 sequence are 0x80 or more and are copied as they
  // are. As signed values they would be negative and fall into the control character branch.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Recurses once per level. nivel is the depth of v itself, so its items are indented for nivel + 1
// and its closing bracket for nivel.
void volcar(std::string& out, const json& v, int indent, int nivel) {
  const bool bonito = indent >= 0;
  // Called only when bonito holds, since a negative indent would become a huge count in the cast.
  // An indent of 0 gives line breaks without spaces.
  auto salto = [&](int n) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(n), ' ');
  };
  switch (v.type()) {
    case json::value_t::null:
      out += "null";
      break;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case json::value_t::number_float:
      out += repr_float(v.get<double>());
      break;
    case json::value_t::string:
      escribir_cadena(out, v.get_ref<const std::string&>());
      break;
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool primero = true;
      for (const auto& e : v) {
        // No blank after the comma in the indented form, because a line break follows it.
        if (!primero) out += bonito ? "," : ", ";
        primero = false;
        if (bonito) salto(nivel + 1);
        volcar(out, e, indent, nivel + 1);
      }
      if (bonito) salto(nivel);
      out += ']';
      break;
    }
    case json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool primero = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!primero) out += bonito ? "," : ", ";
        primero = false;
        if (bonito) salto(nivel + 1);
        escribir_cadena(out, it.key());
        out += ": ";
        volcar(out, it.value(), indent, nivel + 1);
      }
      if (bonito) salto(nivel);
      out += '}';
      break;
    }
    // JSON has no form for these two, so null keeps the output well formed.
    case json::value_t::binary:
    case json::value_t::discarded:
      out += "null";
      break;
  }
}

}  // namespace

std::string dump_python(const json& valor, int indent) {
  std::string out;
  volcar(out, valor, indent, 0);
  return out;
}

namespace {

// True when arrays and objects nest deeper than `limite` (strings are skipped, so their
// brackets do not count). Copying, printing and comparing a JSON value recurse once per
// level, so a file of nothing but "[[[[..." would otherwise end the program on its stack.
bool demasiado_hondo(std::string_view texto, size_t limite) {
  size_t nivel = 0;
  bool en_cadena = false;
  for (size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (en_cadena) {
      // Skips the escaped character too, so that an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        en_cadena = false;
    } else if (c == '"') {
      en_cadena = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 256, the 257th bracket open at once gives true. Kinds are not matched
      // here; mismatched brackets are left for the parser to report.
      if (++nivel > limite) return true;
    } else if ((c == ']' || c == '}') && nivel > 0) {
      --nivel;
    }
  }
  return false;
}

}  // namespace

ResultadoJson parsear_json(std::string_view texto) {
  ResultadoJson r;
  if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
  if (demasiado_hondo(texto, PROFUNDIDAD_MAXIMA_JSON)) {
    r.error = "listas u objetos anidados a más de " + std::to_string(PROFUNDIDAD_MAXIMA_JSON) + " niveles";
    return r;
  }
  // The parser throws on malformed text, and an empty file counts as such. The exception ends
  // here, so the caller sees an absent valor and a filled error, with existe still true.
  try {
    r.valor = json::parse(texto.begin(), texto.end());
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

ResultadoJson cargar_json(const std::filesystem::path& ruta) {
  std::error_code ec;
  if (!std::filesystem::exists(ruta, ec)) {
    ResultadoJson r;
    r.existe = false;
    r.error = "No such file or directory: '" + ruta.string() + "'";
    return r;
  }
  std::ifstream f(ruta, std::ios::binary);
  if (!f) {
    ResultadoJson r;
    r.error = std::string("cannot open '") + ruta.string() + "': " + util::texto_de_error(errno);
    return r;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return parsear_json(ss.str());
}

std::string escribir_atomico(const std::filesystem::path& ruta, std::string_view contenido,
                             std::optional<unsigned> modo, AplicarModo aplicar) {
  namespace fs = std::filesystem;
  fs::path dir = ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
  // One generator per thread needs no lock. The number has at most nine digits, which
  // borrar_temporales_huerfanos accepts as a suffix.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = dir / ("." + ruta.filename().string() + ".tmp-" + std::to_string(rng() % 1000000000ULL));
  // An existing file keeps its permissions unless the mode applies on every save; a new
  // one gets `modo` exactly, or the usual 0666 filtered by the umask.
  std::optional<mode_t> permisos;
  struct stat st {};
  // stat fails for a missing file, so the default si_es_nuevo applies the mode just then. With no
  // mode and no old file, permisos stays empty and the umask decides.
  if (modo && (aplicar == AplicarModo::siempre || ::stat(ruta.c_str(), &st) != 0)) {
    permisos = static_cast<mode_t>(*modo);
  } else if (::stat(ruta.c_str(), &st) == 0) {
    permisos = st.st_mode & 07777;
  }
  // O_EXCL refuses a name already in use instead of writing into that file. Known permissions
  // start cut down to the owner's read and write bits, so the content is not exposed before
  // fchmod.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permisos ? (*permisos & 0600) : 0666);
  if (fd < 0)
    return std::string("[Errno ") + std::to_string(errno) + "] " + util::texto_de_error(errno) + ": '" + tmp.string() +
           "'";
  // Sets the exact mode, since the one given to open is filtered by the umask.
  if (permisos) ::fchmod(fd, *permisos);
  const char* p = contenido.data();
  size_t resto = contenido.size();
  while (resto > 0) {
    ssize_t n = ::write(fd, p, resto);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close and unlink, which may change errno.
      std::string e = util::texto_de_error(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    // write may take just part of the data, so the rest goes in the next round.
    p += n;
    resto -= static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string e = util::texto_de_error(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  // Both names are in the same folder, so this is a single replacement: a reader finds the old
  // content or the new, not a mixture.
  if (::rename(tmp.c_str(), ruta.c_str()) != 0) {
    std::string e = std::string("[Errno ") + std::to_string(errno) + "] " + util::texto_de_error(errno) + ": '" +
                    ruta.string() + "'";
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

std::string guardar_json(const std::filesystem::path& ruta, const json& valor, int indent, std::optional<unsigned> modo,
                         AplicarModo aplicar) {
  return escribir_atomico(ruta, dump_python(valor, indent), modo, aplicar);
}

bool crear_carpeta_privada(const std::filesystem::path& carpeta, std::error_code& ec) {
  namespace fs = std::filesystem;
  ec.clear();
  if (fs::is_directory(carpeta, ec)) return true;
  // mkdir makes one level only, so the recursion climbs to the first existing parent and creates
  // the folders on the way back.
  if (carpeta.has_parent_path() && !fs::is_directory(carpeta.parent_path(), ec)) {
    if (!crear_carpeta_privada(carpeta.parent_path(), ec)) return false;
  }
  if (::mkdir(carpeta.c_str(), MODO_CARPETA_PRIVADA) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  // The checks above can leave "not found" in ec although the folder now exists.
  ec.clear();
  return true;
}

size_t borrar_temporales_huerfanos(const std::filesystem::path& carpeta) {
  namespace fs = std::filesystem;
  // Up to 18 digits fit in a long long, so the stoll below cannot overflow.
  auto solo_digitos = [](std::string_view t) {
    return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  size_t borrados = 0;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string nombre = it->path().filename().string();
    const size_t pos = nombre.rfind(".tmp-");
    if (pos == std::string::npos || pos == 0 || !solo_digitos(std::string_view(nombre).substr(pos + 5))) continue;
    // A leading dot marks a temporary of escribir_atomico. Its number is random and names no
    // process, so nothing tells whether its save is still running; the call must not overlap a
    // save in this folder.
    bool huerfano = nombre[0] == '.';
    if (!huerfano) {
      // "<name>.tmp-<pid>": left only when that process is gone.
      const long long pid = std::stoll(nombre.substr(pos + 5));
      // Signal 0 only tests whether the process exists. ESRCH alone means it is gone; a refusal
      // for lack of permission means it is alive. The range check keeps the cast from changing the
      // number, and 0 or a negative value would address process groups.
      huerfano = pid != ::getpid() && pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
                 ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    }
    std::error_code ec_borrar;
    if (huerfano && fs::remove(it->path(), ec_borrar)) ++borrados;
  }
  return borrados;
}

std::filesystem::path apartar_archivo_danado(const std::filesystem::path& ruta) {
  std::error_code ec;
  if (!std::filesystem::exists(ruta, ec)) return {};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  std::filesystem::path destino = ruta;
  destino += std::string(".bad-") + buf;
  // A second file set aside within the same second gets "-1", the next "-2", so that no earlier
  // copy is overwritten.
  for (int i = 1; std::filesystem::exists(destino, ec); ++i) {
    destino = ruta;
    destino += std::string(".bad-") + buf + "-" + std::to_string(i);
  }
  std::filesystem::rename(ruta, destino, ec);
  if (ec) return {};
  return destino;
}

void proteger_si_danado(const std::filesystem::path& ruta, FormaJson forma) {
  ResultadoJson r = cargar_json(ruta);
  if (!r.existe) return;
  std::string motivo;
  if (!r)
    motivo = " no se podía leer";
  else if (forma == FormaJson::objeto && !r.valor->is_object())
    motivo = " no contenía un objeto JSON";
  else if (forma == FormaJson::lista && !r.valor->is_array())
    motivo = " no contenía una lista JSON";
  else
    return;
  // The line is printed only after a successful move, because it names the new path.
  std::filesystem::path destino = apartar_archivo_danado(ruta);
  if (!destino.empty())
    log("⚠️ " + ruta.filename().string() + motivo + "; se guardó una copia en " + destino.string());
}

}  // namespace kelo::util
