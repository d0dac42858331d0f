// The PowerShell replacement script: paths stay literal strings whatever they hold, and
// the executable is only ever replaced by a complete copy. Built into the Linux suite and
// into the Windows programs under Wine (no PowerShell there: the text is what is checked).
#include "kelo/update/script_windows.h"

#include <gtest/gtest.h>

#include <optional>

namespace kelo::update {
namespace {

// What follows `prefijo` on the script's line that starts with it, or absent.
std::optional<std::string> resto_de_linea(const std::string& texto, const std::string& prefijo) {
  size_t p = texto.rfind(prefijo, 0) == 0 ? 0 : texto.find("\n" + prefijo);
  if (p == std::string::npos) return std::nullopt;
  if (p > 0) ++p;
  size_t fin = texto.find('\n', p);
  return texto.substr(p + prefijo.size(), fin - p - prefijo.size());
}

// The contents of a PowerShell single-quoted literal that starts at texto[0], read by the
// shell's rules: '' is one quotation mark, and each of ' ‘ ’ ‚ ‛ counts as a quotation
// mark. Empty optional when the literal does not end exactly at the end of `texto`.
std::optional<std::string> leer_literal(const std::string& texto) {
  auto marca = [&](size_t i) -> size_t {  // length of a quotation mark at i, or 0
    if (i < texto.size() && texto[i] == '\'') return 1;
    if (i + 2 < texto.size() && static_cast<unsigned char>(texto[i]) == 0xE2 &&
        static_cast<unsigned char>(texto[i + 1]) == 0x80 && static_cast<unsigned char>(texto[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(texto[i + 2]) <= 0x9B)
      return 3;
    return 0;
  };
  size_t i = marca(0);
  if (i == 0) return std::nullopt;
  std::string out;
  while (i < texto.size()) {
    size_t m = marca(i);
    if (m == 0) {
      out.push_back(texto[i++]);
      continue;
    }
    size_t m2 = marca(i + m);
    if (m2 > 0) {  // a doubled mark stands for the second one
      out.append(texto, i + m, m2);
      i += m + m2;
      continue;
    }
    return i + m == texto.size() ? std::optional<std::string>(out) : std::nullopt;
  }
  return std::nullopt;
}

TEST(ComillasPowerShell, EveryPathComesBackAsItWas) {
  const std::vector<std::string> casos = {
      "C:\\Program Files\\Kelo\\KELO.exe",
      "C:\\Users\\O'Brien\\KELO.exe",
      "C:\\Users\\O\xE2\x80\x99"
      "Brien\\KELO.exe",  // O’Brien: a typographic quotation mark
      "C:\\x\xE2\x80\x98y\xE2\x80\x9Az\xE2\x80\x9B\\a.exe",
      "C:\\$env:TEMP\\$(calc)\\`n\\\"a\"\\k.exe",  // nothing is expanded in a literal
      "",
      "''",
      "C:\\Users\\José Ñúñez\\€\\KELO.exe",
  };
  for (const auto& ruta : casos) {
    std::string citado = comillas_powershell(ruta);
    EXPECT_EQ(leer_literal(citado), std::optional<std::string>(ruta)) << citado;
  }
  EXPECT_EQ(comillas_powershell("a'b"), "'a''b'");
}

// A path from UTF-8 text (a narrow string would be read in the ANSI code page on Windows).
std::filesystem::path ruta_u8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

TEST(ScriptReemplazoWindows, PathsAreLiteralAndTheExecutableIsReplacedInOneStep) {
  const std::string src = "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\kelo_updates\\KELO-1.1.exe";
  const std::string dest = "C:\\Program Files\\Kelo\xE2\x80\x99s $(x)\\KELO.exe";
  const std::string log = "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\kelo_updates\\update.log";
  const std::string texto = texto_script_reemplazo_windows(ruta_u8(src), ruta_u8(dest), 4321, ruta_u8(log));
  EXPECT_EQ(texto.rfind("$ErrorActionPreference = 'Stop'\n", 0), 0u);
  // Every path is assigned from a literal that reads back as the path.
  const std::vector<std::pair<std::string, std::string>> asignaciones = {
      {"$src = ", src}, {"$dest = ", dest}, {"$log = ", log}};
  for (const auto& [prefijo, ruta] : asignaciones) {
    auto valor = resto_de_linea(texto, prefijo);
    ASSERT_TRUE(valor) << prefijo;
    EXPECT_EQ(leer_literal(*valor), std::optional<std::string>(ruta)) << *valor;
  }
  EXPECT_EQ(resto_de_linea(texto, "$procId = "), std::optional<std::string>("4321"));
  // The new bytes go to a file beside the executable, which then replaces it whole; the
  // executable itself is never the target of a copy.
  EXPECT_EQ(texto.find("Copy-Item"), std::string::npos);
  EXPECT_NE(texto.find("$tmp = $dest + '.update-' + $procId"), std::string::npos);
  size_t copia = texto.find("[System.IO.File]::Copy($src, $tmp, $true)");
  size_t reemplazo = texto.find("[System.IO.File]::Replace($tmp, $dest, [NullString]::Value)");
  size_t completada = texto.find("Log \"Copia completada\"");
  ASSERT_NE(copia, std::string::npos);
  ASSERT_NE(reemplazo, std::string::npos);
  EXPECT_LT(copia, reemplazo);
  EXPECT_LT(reemplazo, completada);
  // The wait for the program comes before any copy; an error removes the partial copy.
  EXPECT_LT(texto.find("while (Get-Process -Id $procId"), copia);
  size_t captura = texto.rfind("} catch {");
  EXPECT_NE(texto.find("Remove-Item -LiteralPath $tmp", captura), std::string::npos);
  EXPECT_NE(texto.find("exit 1", captura), std::string::npos);
  // No path is ever put into a double-quoted string other than through its variable.
  EXPECT_EQ(texto.find("O'Brien"), std::string::npos);
  EXPECT_EQ(texto.find('\r'), std::string::npos);
  EXPECT_EQ(texto.back(), '\n');
}

}  // namespace
}  // namespace kelo::update
