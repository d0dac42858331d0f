// Windows: opening and printing through the shell's actions of the file's type.
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shellapi.h>

#include "platform/abrir.h"
#include "platform/imprimir.h"
#include "util/win/texto_win.h"

namespace kelo::platform {
namespace {

bool accion_shell(const wchar_t* verbo, const std::filesystem::path& archivo, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::exists(archivo, ec)) {
    if (error) *error = "no existe: " + util::utf16_a_utf8(archivo.wstring());
    return false;
  }
  // The shell's handlers may be COM objects, which want a single-threaded apartment.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring ruta = archivo.wstring();
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // No message box of the shell's own (the caller reports), and no return before the
  // action was handed over (this thread may end right after).
  sei.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  sei.lpVerb = verbo;
  sei.lpFile = ruta.c_str();
  sei.nShow = SW_SHOWNORMAL;
  BOOL ok = ShellExecuteExW(&sei);
  DWORD err = ok ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (ok) return true;
  if (error) {
    *error = "ShellExecuteEx(" + util::utf16_a_utf8(verbo) + "): " + util::mensaje_error_windows(err);
  }
  return false;
}

}  // namespace

bool abrir_con_aplicacion_predeterminada(const std::filesystem::path& archivo, std::string* error) {
  return accion_shell(L"open", archivo, error);
}

bool imprimir_archivo(const std::filesystem::path& archivo, std::string* error) {
  return accion_shell(L"print", archivo, error);
}

}  // namespace kelo::platform
