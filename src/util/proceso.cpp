/*
 * Starts children with posix_spawnp from an argv vector and a filtered copy of the environment,
 * and lists pids so that the program's stop can signal them. ejecutar_proceso blocks: it spawns,
 * lists the group, moves data through the pipes in one poll loop, reaps the child and returns what
 * it gathered. lanzar_desacoplado returns right after the spawn, and lanzar_hijo adds the listing
 * that olvidar_hijo takes back. Both lists sit in one Hijos object behind its mutex, and the stop
 * callback is installed at the first registration.
 */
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
#include <mutex>
#include <set>
#include <stop_token>

#include "util/http.h"
#include "util/parada.h"
#include "util/sistema.h"
#include "util/texto.h"

extern char** environ;

namespace kelo::util {
namespace {

constexpr double kPlazoTrasParadaS = 1.0;

// The pointers lead into the strings of `v`, which must stay alive and unchanged while the result
// is in use; that is why env_s is a variable below. exec needs the closing null.
std::vector<char*> a_cstrs(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Entries of `extra` are appended without the secret test, so a caller can hand a key to a child
// on purpose. With PATH=/bin inherited and "PATH=/opt" in `extra`, the child sees just PATH=/opt.
std::vector<std::string> entorno_con(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    std::string nombre = s.substr(0, s.find('='));
    // An entry without '=' would start the value past the end, where substr throws, so the start
    // is clamped and the value comes out empty.
    if (_variable_secreta(nombre, s.substr(std::min(s.size(), nombre.size() + 1)))) continue;
    bool reemplazada = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == nombre) reemplazada = true;
    if (!reemplazada) out.push_back(std::move(s));
  }
  for (const auto& x : extra) out.push_back(x);
  return out;
}

// The children running now, by process group (each child leads its own), and the players
// started to outlive the call that started them. The program's stop ends them all.
struct Hijos {
  std::mutex m;
  std::set<pid_t> grupos;   // ejecutar_proceso: killed at once
  std::set<pid_t> sueltos;  // lanzar_hijo: asked to end (SIGTERM)
  std::optional<std::stop_callback<std::function<void()>>> al_parar;
};
Hijos& hijos() {
  static Hijos* h = new Hijos();  // never destroyed: the stop may come during the exit
  return *h;
}
// A negative pid addresses the whole group, so descendants that stayed in it die too, while a
// player gets the signal on its own pid. The lists are not emptied here: olvidar does that.
void terminar_hijos() {
  Hijos& h = hijos();
  std::lock_guard<std::mutex> lk(h.m);
  for (pid_t g : h.grupos) ::kill(-g, SIGKILL);
  for (pid_t p : h.sueltos) ::kill(p, SIGTERM);
}
void vigilar_parada() {
  static std::once_flag una_vez;
  // With the stop already raised the callback runs here, at once: no lock is held.
  std::call_once(una_vez,
                 [] { hijos().al_parar.emplace(token_parada(), std::function<void()>([] { terminar_hijos(); })); });
}
// The member pointer says which list takes the pid. The lock ends before the last check because
// terminar_hijos takes the same mutex, which is not recursive.
void registrar(std::set<pid_t> Hijos::*lista, pid_t pid) {
  vigilar_parada();
  Hijos& h = hijos();
  {
    std::lock_guard<std::mutex> lk(h.m);
    (h.*lista).insert(pid);
  }
  // A stop raised between the spawn and here found nothing to end.
  if (parada_pedida()) terminar_hijos();
}
void olvidar(std::set<pid_t> Hijos::*lista, pid_t pid) {
  Hijos& h = hijos();
  std::lock_guard<std::mutex> lk(h.m);
  (h.*lista).erase(pid);
}

}  // namespace

// The words match anywhere in a KELO_ name and in capitals: KELO_BOT_TOKEN is secret,
// KELO_KEYBOARD would be too because it holds KEY, and KELO_HOME goes on to the value test.
bool _variable_secreta(const std::string& nombre, const std::string& valor) {
  if (nombre == "OPENAI_API_KEY" || nombre == "TELEGRAM_TOKEN" || nombre == "MQTT_PASS") return true;
  if (nombre.rfind("KELO_", 0) == 0) {
    for (const char* palabra : {"KEY", "TOKEN", "PASS", "SECRET", "PWD", "CRED", "AUTH"})
      if (nombre.find(palabra) != std::string::npos) return true;
  }
  // A secret the program knows (the key from config.json, the bot token, the broker's
  // password) as the whole value, whatever the variable is called.
  return es_secreto_registrado(valor);
}

std::vector<std::string> _entorno_para_hijo(const std::vector<std::string>& extra) { return entorno_con(extra); }

ResultadoProceso ejecutar_proceso(const std::vector<std::string>& argv, const OpcionesProceso& op) {
  ResultadoProceso r;
  if (argv.empty()) {
    r.error = "orden vacía";
    return r;
  }
  // O_CLOEXEC keeps these ends out of children that other threads spawn meanwhile. The dup2
  // actions below give this child its copies on 0, 1 and 2.
  int out_p[2] = {-1, -1}, err_p[2] = {-1, -1}, in_p[2] = {-1, -1};
  if (op.capturar && (::pipe2(out_p, O_CLOEXEC) != 0 || ::pipe2(err_p, O_CLOEXEC) != 0)) {
    r.error = util::texto_de_error(errno);
    return r;
  }
  if (op.entrada && ::pipe2(in_p, O_CLOEXEC) != 0) {
    r.error = util::texto_de_error(errno);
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
  // Group 0 means the child's own pid, so the pid from the spawn doubles as the group id that
  // kill(-pid) needs.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&at, 0);
  auto args = a_cstrs(argv);
  auto env_s = entorno_con(op.entorno_extra);
  auto env = a_cstrs(env_s);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so the message below is built
  // from rc.
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &at, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // While a write end stays open in the parent, read() never reports the end of the child's
  // output.
  if (op.capturar) {
    ::close(out_p[1]);
    ::close(err_p[1]);
  }
  if (op.entrada) ::close(in_p[0]);
  if (rc != 0) {
    r.error = std::string("[Errno ") + std::to_string(rc) + "] " + util::texto_de_error(rc) + ": '" + argv[0] + "'";
    if (op.capturar) {
      ::close(out_p[0]);
      ::close(err_p[0]);
    }
    if (op.entrada) ::close(in_p[1]);
    return r;
  }
  r.inicio = true;
  registrar(&Hijos::grupos, pid);
  // A destructor takes the pid off the list on each way out, an exception from a string append
  // included.
  struct Olvidar {
    pid_t pid;
    ~Olvidar() { olvidar(&Hijos::grupos, pid); }
  } olvidar_al_salir{pid};
  // One loop feeds stdin and drains stdout/stderr together, so that a child writing a
  // lot before it has read all its input never blocks on a full pipe.
  int in_fd = -1;
  size_t escrito = 0;
  if (op.entrada) {
    // Writing to a pipe nobody reads raises SIGPIPE, which by default ends this process. Once it
    // is ignored, write() fails with EPIPE and the loop below closes the descriptor.
    static std::once_flag sin_sigpipe;
    std::call_once(sin_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
    in_fd = in_p[1];
    ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    // With empty input the close alone gives the child its end of file.
    if (op.entrada->empty()) {
      ::close(in_fd);
      in_fd = -1;
    }
  }
  auto inicio = std::chrono::steady_clock::now();
  // A child started after the program's stop (a volume restored on the way out) gets a
  // moment to finish, never longer.
  const bool tras_parada = parada_pedida();
  auto vencido = [&] {
    const double pasado = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (tras_parada ? pasado >= kPlazoTrasParadaS : parada_pedida()) return true;
    return op.timeout_s && pasado >= *op.timeout_s;
  };
  // This sends the signal and notes it; the waitpid loop still has to collect the child.
  auto matar = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    r.agotado = true;
  };
  int out_fd = op.capturar ? out_p[0] : -1;
  int err_fd = op.capturar ? err_p[0] : -1;
  auto cerrar = [](int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  char buf[65536];
  // The loop ends when the pipes close, not when the child exits: a grandchild that inherited
  // stdout keeps it going until it closes its copy or vencido() says so.
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    if (vencido()) {
      matar();
      break;
    }
    pollfd fds[3];
    // dueno[i] points at the variable behind fds[i], so closing through it sets that variable to
    // -1. With stdout finished and stdin open, fds[0] is stderr and fds[1] is stdin.
    int* dueno[3];
    nfds_t n = 0;
    for (int* fd : {&out_fd, &err_fd}) {
      if (*fd < 0) continue;
      fds[n] = {*fd, POLLIN, 0};
      dueno[n++] = fd;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      dueno[n++] = &in_fd;
    }
    // The 50 ms cap brings the loop back to vencido() even while the child is silent.
    int k = ::poll(fds, n, 50);
    if (k < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int& fd = *dueno[i];
      if (&fd == &in_fd) {
        const std::string& e = *op.entrada;
        // The pipe may take part of the input: of 100000 bytes, 65536 may go now, and a later turn
        // resumes at `escrito`.
        ssize_t w = ::write(fd, e.data() + escrito, e.size() - escrito);
        if (w > 0) escrito += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || escrito >= e.size()) cerrar(fd);
        continue;
      }
      ssize_t leidos = ::read(fd, buf, sizeof buf);
      if (leidos > 0) {
        (&fd == &out_fd ? r.salida : r.errores).append(buf, static_cast<size_t>(leidos));
      } else if (leidos == 0 || (errno != EAGAIN && errno != EINTR)) {
        cerrar(fd);
      }
    }
  }
  cerrar(out_fd);
  cerrar(err_fd);
  cerrar(in_fd);
  int status = 0;
  // A blocking waitpid would ignore the time limit for a child that closed its output and runs on,
  // so this asks every 5 ms.
  while (true) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (!r.agotado && vencido()) matar();
    ::usleep(5000);
  }
  if (r.agotado) {
    r.codigo = -1;
  } else if (WIFEXITED(status)) {
    r.codigo = WEXITSTATUS(status);
  } else {
    // Ended by a signal that matar did not send, a crash for instance.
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
  // The new session also puts the child in a new process group, so Ctrl-C at this program's
  // terminal does not reach it.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
  auto args = a_cstrs(argv);
  auto env_s = entorno_con({});
  auto env = a_cstrs(env_s);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &at, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    if (error) *error = util::texto_de_error(rc);
    return -1;
  }
  return pid;
}

// A failed start must not be listed: kill(-1, SIGTERM) would address every process the user may
// signal.
long lanzar_hijo(const std::vector<std::string>& argv, std::string* error) {
  int pid = lanzar_desacoplado(argv, error);
  if (pid > 0) registrar(&Hijos::sueltos, pid);
  return pid;
}

// Call it once the player is gone, since the system may give a pid left in the list to another
// process.
void olvidar_hijo(long pid) {
  if (pid > 0) olvidar(&Hijos::sueltos, static_cast<pid_t>(pid));
}

}  // namespace kelo::util
