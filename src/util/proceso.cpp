#include "util/proceso.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kelo::util {
namespace {

std::vector<char*> a_cstrs(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> entorno_con(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    std::string nombre = s.substr(0, s.find('='));
    bool reemplazada = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == nombre) reemplazada = true;
    if (!reemplazada) out.push_back(std::move(s));
  }
  for (const auto& x : extra) out.push_back(x);
  return out;
}

}  // namespace

ResultadoProceso ejecutar_proceso(const std::vector<std::string>& argv, const OpcionesProceso& op) {
  ResultadoProceso r;
  if (argv.empty()) {
    r.error = "empty command";
    return r;
  }
  int out_p[2] = {-1, -1}, err_p[2] = {-1, -1}, in_p[2] = {-1, -1};
  if (op.capturar && (::pipe2(out_p, O_CLOEXEC) != 0 || ::pipe2(err_p, O_CLOEXEC) != 0)) {
    r.error = std::strerror(errno);
    return r;
  }
  if (op.entrada && ::pipe2(in_p, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (op.capturar) {
    posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (op.entrada) {
    posix_spawn_file_actions_adddup2(&fa, in_p[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&at, 0);
  auto args = a_cstrs(argv);
  auto env_s = entorno_con(op.entorno_extra);
  auto env = a_cstrs(env_s);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &at, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (op.capturar) {
    ::close(out_p[1]);
    ::close(err_p[1]);
  }
  if (op.entrada) ::close(in_p[0]);
  if (rc != 0) {
    r.error = std::string("[Errno ") + std::to_string(rc) + "] " + std::strerror(rc) + ": '" + argv[0] + "'";
    if (op.capturar) {
      ::close(out_p[0]);
      ::close(err_p[0]);
    }
    if (op.entrada) ::close(in_p[1]);
    return r;
  }
  r.inicio = true;
  if (op.entrada) {
    signal(SIGPIPE, SIG_IGN);
    const std::string& e = *op.entrada;
    size_t hecho = 0;
    while (hecho < e.size()) {
      ssize_t n = ::write(in_p[1], e.data() + hecho, e.size() - hecho);
      if (n <= 0) break;
      hecho += static_cast<size_t>(n);
    }
    ::close(in_p[1]);
  }
  auto inicio = std::chrono::steady_clock::now();
  auto vencido = [&] {
    if (!op.timeout_s) return false;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count() >= *op.timeout_s;
  };
  if (op.capturar) {
    pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
    int abiertos = 2;
    char buf[65536];
    while (abiertos > 0) {
      if (vencido()) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        r.agotado = true;
        break;
      }
      int n = ::poll(fds, 2, 50);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
        if (k > 0) {
          (i == 0 ? r.salida : r.errores).append(buf, static_cast<size_t>(k));
        } else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --abiertos;
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (true) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (!r.agotado && vencido()) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      r.agotado = true;
    }
    ::usleep(5000);
  }
  if (r.agotado) {
    r.codigo = -1;
  } else if (WIFEXITED(status)) {
    r.codigo = WEXITSTATUS(status);
  } else {
    r.codigo = -1;
  }
  return r;
}

int lanzar_desacoplado(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
  auto args = a_cstrs(argv);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &at, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace kelo::util
