// Command lines for Windows programs: each argv becomes a line that the Windows rules
// split back into the same argv. The rules are applied here by a small reader written
// from their documentation, so that the table checks the round trip and not only the
// text; the Windows build also runs real child processes with these lines.
#include "util/argumentos_windows.h"

#include <gtest/gtest.h>

namespace kelo::util {
namespace {

// How a Windows program splits its command line (CommandLineToArgvW / the C runtime,
// for the arguments after the program name).
std::vector<std::string> partir_como_windows(const std::string& linea) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t')) ++i;
    if (i >= linea.size()) break;
    std::string arg;
    bool entre_comillas = false;
    while (i < linea.size() && (entre_comillas || (linea[i] != ' ' && linea[i] != '\t'))) {
      size_t barras = 0;
      while (i < linea.size() && linea[i] == '\\') ++barras, ++i;
      if (i < linea.size() && linea[i] == '"') {
        arg.append(barras / 2, '\\');
        if (barras % 2) {
          arg.push_back('"');
        } else if (entre_comillas && i + 1 < linea.size() && linea[i + 1] == '"') {
          arg.push_back('"');  // "" inside quotes
          ++i;
        } else {
          entre_comillas = !entre_comillas;
        }
        ++i;
      } else {
        arg.append(barras, '\\');
        if (i < linea.size() && (entre_comillas || (linea[i] != ' ' && linea[i] != '\t'))) arg.push_back(linea[i++]);
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(ArgumentosWindows, EveryArgvComesBackWhole) {
  const std::vector<std::vector<std::string>> casos = {
      {"ping", "-n", "1", "-w", "250", "192.168.1.1"},
      {"powershell", "-File", "C:\\Users\\Ana María\\AppData\\Local\\Temp\\kelo_updates\\kelo_update_42.ps1"},
      {"prog", ""},                               // an empty argument is kept
      {"prog", "a\"b", "\"", "\"\""},             // quotes inside
      {"prog", "C:\\carpeta con espacio\\"},      // a trailing backslash must not eat the closing quote
      {"prog", "C:\\a\\\\", "\\\\servidor\\c$"},  // backslashes elsewhere are literal
      {"prog", "a\\\"b", "a\\\\\"b"},             // backslashes before a quote
      {"prog", "tab\there", "nueva\nlinea", "ñ ü €"},
      {"prog", "& calc.exe", "|", "%PATH%", "^"},  // shell characters are plain text here
  };
  for (const auto& argv : casos) {
    std::string linea = linea_ordenes_windows(argv);
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    std::string resto = linea.substr(citar_argumento_windows(argv[0]).size());
    EXPECT_EQ(partir_como_windows(resto), args) << linea;
  }
}

TEST(ArgumentosWindows, PlainArgumentsStayAsTheyAre) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"ipconfig", "ipconfig"},
      {"-n", "-n"},
      {"C:\\a\\b.exe", "C:\\a\\b.exe"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"C:\\x y\\", "\"C:\\x y\\\\\""},
      {"a\"b", "\"a\\\"b\""},
  };
  for (const auto& [arg, esperado] : casos) EXPECT_EQ(citar_argumento_windows(arg), esperado) << arg;
  EXPECT_EQ(linea_ordenes_windows({}), "");
}

}  // namespace
}  // namespace kelo::util
