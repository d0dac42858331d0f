/*
 * Builds the replacement script as text, line by line in memory, without touching the disk or
 * starting a process. Each path goes through texto_u8 and comillas_powershell into an assignment
 * near the top, and later lines refer to it by variable, so quoting is settled in one place. The
 * order of the script's steps matters: wait, copy beside the target, swap with retries, then
 * delete the source and the script.
 */
#include "kelo/update/script_windows.h"

namespace kelo::update {
namespace {

// The bytes are copied because std::u8string does not convert to std::string; path::string() could
// lose characters on Windows.
std::string texto_u8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

std::string comillas_powershell(std::string_view texto) {
  std::string out = "'";
  for (size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    out.push_back(c);
    if (c == '\'') {
      out.push_back('\'');
      continue;
    }
    // U+2018..U+201B in UTF-8: E2 80 98..9B.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < texto.size() &&
        static_cast<unsigned char>(texto[i + 1]) == 0x80 && static_cast<unsigned char>(texto[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(texto[i + 2]) <= 0x9B) {
      // The first byte is already in the output, so the other two follow and then the whole mark
      // again: E2 80 99 becomes E2 80 99 E2 80 99.
      std::string_view marca = texto.substr(i, 3);
      out.append(marca.substr(1));
      out.append(marca);
      i += 2;
    }
  }
  out.push_back('\'');
  return out;
}

std::string texto_script_reemplazo_windows(const std::filesystem::path& src, const std::filesystem::path& dest,
                                           long pid, const std::filesystem::path& log) {
  std::string s;
  auto l = [&s](const std::string& linea) { s += linea + "\n"; };
  // Makes cmdlet errors terminating, so that they reach the catch blocks.
  l("$ErrorActionPreference = 'Stop'");
  l("$src = " + comillas_powershell(texto_u8(src)));
  l("$dest = " + comillas_powershell(texto_u8(dest)));
  l("$procId = " + std::to_string(pid));
  l("$log = " + comillas_powershell(texto_u8(log)));
  // Beside the executable, so that the last step is a replacement within one volume.
  l("$tmp = $dest + '.update-' + $procId");
  l("function Log($msg) {");
  l("  $ts = Get-Date -Format s");
  l("  \"$ts $msg\" | Out-File -FilePath $log -Append -Encoding utf8");
  l("}");
  l("try {");
  l("  Log \"Esperando cierre del proceso $procId\"");
  l("  while (Get-Process -Id $procId -ErrorAction SilentlyContinue) { Start-Sleep -Milliseconds 300 }");
  l("  Start-Sleep -Milliseconds 300");
  l("  Log \"Copiando $src -> $dest\"");
  l("  if (-not (Test-Path -LiteralPath $src -PathType Leaf)) { throw \"No existe $src\" }");
  // .NET calls take the paths as they are (no wildcards, no provider paths).
  l("  [System.IO.File]::Copy($src, $tmp, $true)");
  l("  $intentos = 0");
  l("  while ($true) {");
  l("    try {");
  l("      if (Test-Path -LiteralPath $dest -PathType Leaf) {");
  // $null would reach .NET as an empty backup path; [NullString]::Value is a real null.
  l("        [System.IO.File]::Replace($tmp, $dest, [NullString]::Value)");
  l("      } else {");
  l("        [System.IO.File]::Move($tmp, $dest)");
  l("      }");
  l("      break");
  l("    } catch {");
  l("      $intentos++");
  // The twentieth failure goes to the outer catch, after 19 waits of 300 ms, about 5.7 seconds.
  l("      if ($intentos -ge 20) { throw }");
  l("      Start-Sleep -Milliseconds 300");
  l("    }");
  l("  }");
  l("  Log \"Copia completada\"");
  l("  Remove-Item -LiteralPath $src -Force -ErrorAction SilentlyContinue");
  l("  Remove-Item -LiteralPath $PSCommandPath -Force -ErrorAction SilentlyContinue");
  l("} catch {");
  l("  Log \"ERROR: $($_.Exception.Message)\"");
  l("  Remove-Item -LiteralPath $tmp -Force -ErrorAction SilentlyContinue");
  l("  exit 1");
  l("}");
  return s;
}

}  // namespace kelo::update
