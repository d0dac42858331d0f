/*
 * Beeps with the given tone and falls back to the default system sound; the error text describes
 * the Beep failure, whose code is saved before MessageBeep can replace it.
 */
#include <windows.h>

#include "platform/pitido.h"
#include "util/win/texto_win.h"

namespace kelo::platform {

bool pitido_sistema(int frecuencia_hz, int duracion_ms, std::string* error) {
  if (Beep(static_cast<DWORD>(frecuencia_hz), static_cast<DWORD>(duracion_ms))) return true;
  DWORD err = GetLastError();
  if (MessageBeep(MB_OK)) return true;
  if (error) *error = "Beep: " + util::mensaje_error_windows(err);
  return false;
}

}  // namespace kelo::platform
