#include "platform/medios.h"

#include "util/proceso.h"
#include "util/rutas.h"

#ifdef _WIN32
#include <windows.h>

#include <map>
#include <mutex>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#endif

namespace kelo::platform {
namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

bool pulsar_tecla(BYTE vk, std::string* error) {
  INPUT ev[2] = {};
  ev[0].type = INPUT_KEYBOARD;
  ev[0].ki.wVk = vk;
  ev[0].ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
  ev[1] = ev[0];
  ev[1].ki.dwFlags = KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP;
  if (SendInput(2, ev, sizeof(INPUT)) != 2) {
    if (error) *error = "SendInput failed (" + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

std::wstring citar(const std::wstring& arg) {
  // Quoting that CommandLineToArgvW reads back as the same argument.
  std::wstring out = L"\"";
  size_t barras = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++barras;
    } else if (c == L'"') {
      out.append(barras * 2 + 1, L'\\');
      out.push_back(c);
      barras = 0;
      continue;
    } else {
      barras = 0;
    }
    out.push_back(c);
  }
  out.append(barras, L'\\');
  out.push_back(L'"');
  return out;
}

std::mutex procesos_m;
std::map<long, HANDLE> procesos;

}  // namespace

bool tecla_siguiente_pista(std::string* error) { return pulsar_tecla(VK_MEDIA_NEXT_TRACK, error); }
bool tecla_play_pausa(std::string* error) { return pulsar_tecla(VK_MEDIA_PLAY_PAUSE, error); }

std::optional<fs::path> buscar_reproductor_externo() {
  fs::path p = util::BASE_DIR() / "vlc" / "VLCPortable.exe";
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

std::vector<std::string> opciones_rc_plataforma() { return {"--rc-quiet"}; }

long lanzar_reproductor(const std::vector<std::string>& argv, std::string* error) {
  std::wstring linea;
  for (const auto& a : argv) {
    if (!linea.empty()) linea.push_back(L' ');
    linea += citar(fs::u8path(a).wstring());
  }
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    if (error) *error = "CreateProcess failed (" + std::to_string(GetLastError()) + ")";
    return -1;
  }
  CloseHandle(pi.hThread);
  std::lock_guard<std::mutex> lk(procesos_m);
  procesos[static_cast<long>(pi.dwProcessId)] = pi.hProcess;
  return static_cast<long>(pi.dwProcessId);
}

bool proceso_vivo(long id) {
  std::lock_guard<std::mutex> lk(procesos_m);
  auto it = procesos.find(id);
  if (it == procesos.end()) return false;
  if (WaitForSingleObject(it->second, 0) == WAIT_TIMEOUT) return true;
  CloseHandle(it->second);
  procesos.erase(it);
  return false;
}

void terminar_proceso(long id, double espera_s) {
  HANDLE h = nullptr;
  {
    std::lock_guard<std::mutex> lk(procesos_m);
    auto it = procesos.find(id);
    if (it == procesos.end()) return;
    h = it->second;
  }
  if (WaitForSingleObject(h, static_cast<DWORD>(espera_s * 1000)) == WAIT_TIMEOUT) TerminateProcess(h, 1);
  proceso_vivo(id);
}

#else  // Linux and other POSIX desktops

namespace {

bool playerctl(const std::string& orden, std::string* error) {
  util::OpcionesProceso op;
  op.timeout_s = 5.0;
  auto r = util::ejecutar_proceso({"playerctl", orden}, op);
  if (r.exito()) return true;
  if (error) {
    if (!r.inicio) {
      *error = r.error;
    } else if (r.agotado) {
      *error = "playerctl " + orden + ": time-out";
    } else {
      std::string detalle = r.errores.empty() ? r.salida : r.errores;
      while (!detalle.empty() && (detalle.back() == '\n' || detalle.back() == '\r')) detalle.pop_back();
      *error = "playerctl " + orden + " exited with status " + std::to_string(r.codigo) +
               (detalle.empty() ? "" : ": " + detalle);
    }
  }
  return false;
}

}  // namespace

bool tecla_siguiente_pista(std::string* error) { return playerctl("next", error); }
bool tecla_play_pausa(std::string* error) { return playerctl("play-pause", error); }

std::optional<fs::path> buscar_reproductor_externo() {
  fs::path p = util::BASE_DIR() / "vlc" / "vlc";
  std::error_code ec;
  if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
  return util::buscar_en_path("vlc");
}

std::vector<std::string> opciones_rc_plataforma() { return {}; }

long lanzar_reproductor(const std::vector<std::string>& argv, std::string* error) {
  return util::lanzar_desacoplado(argv, error);
}

bool proceso_vivo(long id) {
  if (id <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(id), &st, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == EINTR) return proceso_vivo(id);
  // Ended (and now reaped), or not a child of ours: either way not running for us.
  return false;
}

void terminar_proceso(long id, double espera_s) {
  if (!proceso_vivo(id)) return;
  ::kill(static_cast<pid_t>(id), SIGTERM);
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(espera_s * 1000));
  while (std::chrono::steady_clock::now() < limite) {
    if (!proceso_vivo(id)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(static_cast<pid_t>(id), SIGKILL);
  for (int i = 0; i < 50 && proceso_vivo(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

#endif

}  // namespace kelo::platform
