// Windows: the media keys as keyboard events, and the external player as a child
// process without a console window.
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/medios.h"
#include "util/win/proceso_win.h"
#include "util/win/texto_win.h"

namespace kelo::platform {
namespace {

// A press and a release of `vk`, both as extended-key events.
bool pulsar_tecla(WORD vk, std::string* error) {
  INPUT ev[2] = {};
  ev[0].type = INPUT_KEYBOARD;
  ev[0].ki.wVk = vk;
  ev[0].ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
  ev[1] = ev[0];
  ev[1].ki.dwFlags = KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP;
  if (SendInput(2, ev, sizeof(INPUT)) != 2) {
    if (error) *error = "SendInput: " + util::mensaje_error_windows(GetLastError());
    return false;
  }
  return true;
}

std::mutex& procesos_m() {
  static std::mutex m;
  return m;
}
std::map<long, HANDLE>& procesos() {
  static std::map<long, HANDLE> p;
  return p;
}

}  // namespace

bool tecla_siguiente_pista(std::string* error) { return pulsar_tecla(VK_MEDIA_NEXT_TRACK, error); }
bool tecla_play_pausa(std::string* error) { return pulsar_tecla(VK_MEDIA_PLAY_PAUSE, error); }

std::vector<std::string> opciones_rc_plataforma() { return {"--rc-quiet"}; }

long lanzar_reproductor(const std::vector<std::string>& argv, std::string* error) {
  util::OpcionesHijoWindows op;
  op.fuera_del_trabajo = true;
  util::HijoWindows hijo;
  if (!util::crear_hijo_windows(argv, op, hijo, error)) return -1;
  CloseHandle(hijo.hilo);
  std::lock_guard<std::mutex> lk(procesos_m());
  procesos()[static_cast<long>(hijo.id)] = hijo.proceso;
  return static_cast<long>(hijo.id);
}

bool proceso_vivo(long id) {
  std::lock_guard<std::mutex> lk(procesos_m());
  auto it = procesos().find(id);
  if (it == procesos().end()) return false;
  if (WaitForSingleObject(it->second, 0) == WAIT_TIMEOUT) return true;
  CloseHandle(it->second);
  procesos().erase(it);
  return false;
}

void terminar_proceso(long id, double espera_s) {
  HANDLE h = nullptr;
  {
    std::lock_guard<std::mutex> lk(procesos_m());
    auto it = procesos().find(id);
    if (it == procesos().end()) return;
    h = it->second;
  }
  // A player without a window of ours has no close message to take: after the wait for
  // it to end on its own (the "quit" command), it is ended.
  if (WaitForSingleObject(h, static_cast<DWORD>(espera_s * 1000)) == WAIT_TIMEOUT) {
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
  }
  proceso_vivo(id);
}

}  // namespace kelo::platform
