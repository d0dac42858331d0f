#pragma once
// Helpers shared by the tests that drive the real VLC through its RC port: MP3 files
// made at test time, the headless VLC stand-in placed as BASE_DIR/vlc/vlc, a lock that
// keeps tests of different processes off the fixed RC port at the same time, and an
// independent RC client to look at the player's state.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/proceso.h"

namespace kelo::test::vlc {

namespace fs = std::filesystem;

inline constexpr int kPuertoRc = 4212;

// An MP3 of `segundos` of a sine tone, made with sox. True on success.
inline bool hacer_mp3(const fs::path& ruta, int frecuencia = 440, int segundos = 30) {
  fs::create_directories(ruta.parent_path());
  util::OpcionesProceso op;
  op.timeout_s = 60;
  std::string sox = fs::exists("/usr/bin/sox") ? "/usr/bin/sox" : "sox";
  auto r = util::ejecutar_proceso({sox, "-n", "-r", "22050", "-c", "1", ruta.string(), "synth",
                                   std::to_string(segundos), "sine", std::to_string(frecuencia)},
                                  op);
  if (!r.exito()) return false;
  ::chmod(ruta.c_str(), 0644);
  return true;
}

// Copies the stand-in to BASE_DIR/vlc/vlc and opens BASE_DIR to the unprivileged user
// the player runs as.
inline fs::path instalar_envoltorio(const fs::path& base) {
  fs::path dir = base / "vlc";
  fs::create_directories(dir);
  fs::path destino = dir / "vlc";
  fs::copy_file(fs::path(KELO_SOURCE_DIR) / "tests/unit/musica_kelo/vlc_envoltorio.sh", destino,
                fs::copy_options::overwrite_existing);
  fs::permissions(destino, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  ::chmod(base.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  return destino;
}

// Every launch of the stand-in: the arguments it got, in order.
inline std::vector<std::vector<std::string>> lanzamientos(const fs::path& base) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(base / "vlc" / "args.log");
  std::string linea;
  while (std::getline(in, linea)) {
    if (linea.rfind("--- ", 0) == 0) {
      out.emplace_back();
    } else if (!out.empty()) {
      out.back().push_back(linea);
    }
  }
  return out;
}

inline std::vector<pid_t> pids(const fs::path& base) {
  std::vector<pid_t> out;
  std::ifstream in(base / "vlc" / "pids.log");
  long p;
  while (in >> p) out.push_back(static_cast<pid_t>(p));
  return out;
}

inline bool vivo(pid_t pid) { return ::kill(pid, 0) == 0; }

// Kills every player the stand-in started.
inline void matar_todos(const fs::path& base) {
  for (pid_t p : pids(base)) ::kill(p, SIGKILL);
}

// Held while a test uses the fixed RC port (tests run in parallel processes).
class CerrojoPuerto {
 public:
  CerrojoPuerto() {
    fd_ = ::open("/tmp/kelo-test-vlc-rc-4212.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CerrojoPuerto() {
    if (fd_ >= 0) ::close(fd_);
  }
  CerrojoPuerto(const CerrojoPuerto&) = delete;
  CerrojoPuerto& operator=(const CerrojoPuerto&) = delete;

 private:
  int fd_ = -1;
};

// Sends `orden` on a fresh connection of our own and returns what the player wrote
// within `espera_s` (stops early once `hasta` is seen). Empty when nothing listens.
inline std::string preguntar_rc(const std::string& orden, const std::string& hasta, double espera_s = 2.0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(kPuertoRc);
  ::inet_pton(AF_INET, "127.0.0.1", &dir.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    ::close(fd);
    return {};
  }
  std::string linea = orden + "\n";
  (void)::send(fd, linea.data(), linea.size(), MSG_NOSIGNAL);
  std::string out;
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(espera_s * 1000));
  char buf[4096];
  while (std::chrono::steady_clock::now() < limite) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    size_t pos = out.rfind(hasta);
    if (!hasta.empty() && pos != std::string::npos && out.find('\n', pos) != std::string::npos) break;
  }
  ::close(fd);
  return out;
}

// Waits until `pred` holds for the player's answer to "status" (asked on our own
// connection). Returns the last answer seen, and sets `ok`. The limit only ends a failing
// case: the real player takes its time to open a file on a loaded machine.
inline std::string esperar_estado(const std::function<bool(const std::string&)>& pred, bool& ok,
                                  const std::string& fin_respuesta, double timeout_s = 60.0) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  std::string r;
  while (std::chrono::steady_clock::now() < limite) {
    r = preguntar_rc("status", fin_respuesta, 1.0);
    if (pred(r)) {
      ok = true;
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ok = false;
  return r;
}

}  // namespace kelo::test::vlc
