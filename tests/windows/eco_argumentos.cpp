// A child for the process tests: prints what it received, then exits with the status
// asked for.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/win/texto_win.h"

// Builds one report of prefixed lines in memory and writes it only once standard input has ended,
// so a parent that keeps its end of the input pipe open gets no output. Environment variables then
// choose a long sleep and the exit status.
int main() {
  int n = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
  std::string out;
  for (int i = 1; i < n; ++i) out += "arg:" + kelo::util::utf16_a_utf8(args[i]) + "\n";
  LocalFree(args);
  out += std::string("consola:") + (GetConsoleWindow() ? "si" : "no") + "\n";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  // wShowWindow holds a value only when the flag is set; a parent asking for SW_HIDE gives
  // "mostrar:0".
  out += "mostrar:" + ((si.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(si.wShowWindow) : std::string("-")) + "\n";
  wchar_t valor[256] = {};
  DWORD k = GetEnvironmentVariableW(L"KELO_ECO_VARIABLE", valor, 255);
  // A length of 0 covers both an unset and an empty variable.
  out += "variable:" + (k ? kelo::util::utf16_a_utf8(valor) : std::string("(ninguna)")) + "\n";
  // What arrives on standard input, counted.
  std::string entrada;
  char buf[4096];
  DWORD leidos = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (in && ReadFile(in, buf, sizeof buf, &leidos, nullptr) && leidos > 0) entrada.append(buf, leidos);
  out += "entrada:" + std::to_string(entrada.size()) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Flushed before the possible sleep, since a child killed there would lose buffered output.
  std::fflush(stdout);
  std::fputs("a stderr\n", stderr);
  // With no buffer the call returns the size needed, terminator included, so the value itself
  // doesn't matter.
  if (GetEnvironmentVariableW(L"KELO_ECO_DORMIR", nullptr, 0)) Sleep(120000);
  wchar_t salida[16] = {};
  if (GetEnvironmentVariableW(L"KELO_ECO_SALIDA", salida, 15)) return _wtoi(salida);
  return 0;
}
