/*
 * Copies the kelo binary into a temporary folder, runs it there and lets a test watch its output,
 * feed its input and end it. The constructor lays out the folder, iniciar() builds the environment
 * and spawns the program, and a reader thread cuts its output into lines that the waiting and
 * counting methods scan. One mutex guards those lines and the end-of-output flag, and a condition
 * variable wakes the waiters. The exit status is collected in vivo(), on which the timed wait and
 * the shutdown rely. The destructor stops the program, then turns sanitizer reports and crash
 * signals into test failures.
 */
#include "support/proceso_kelo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "kelo/core/config.h"

extern char** environ;

namespace kelo::test {
namespace fs = std::filesystem;

namespace {

// Time the program gets to end after SIGTERM before it is killed.
const double kGraciaSalida = con_sanitizadores() ? 60.0 : 3.0;

}  // namespace

util::json config_prueba(const std::string& api_key) {
  util::json c = core::config_por_defecto();
  c["OPENAI_API_KEY"] = api_key;
  return c;
}

void activar_mqtt(util::json& cfg, const std::string& host, int port, const std::string& tema) {
  cfg["MQTT_ENABLED"] = true;
  cfg["MQTT_BROKER"] = host;
  cfg["MQTT_PORT"] = std::to_string(port);
  cfg["MQTT_BASE_TOPIC"] = tema;
}

// Reads the figure after the six characters of "VmHWM:"; stol skips the blanks before the number
// and stops at the unit.
std::optional<long> ProcesoKelo::pico_memoria_kb() const {
  if (pid_ <= 0) return std::nullopt;
  std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind("VmHWM:", 0) == 0) return std::stol(linea.substr(6));
  return std::nullopt;
}
ProcesoKelo::ProcesoKelo(OpcionesKelo op) : op_(std::move(op)), base_("kelo-e2e") {
  home_ = base_.ruta() / "_home";
  fs::create_directories(home_);
  fs::create_directories(base_.ruta() / "_fakebin");
  // `ejecutable` may contain folders: "app/kelo" needs "app" to exist before the copy.
  const fs::path exe = base_.ruta() / op_.ejecutable;
  fs::create_directories(exe.parent_path());
  fs::copy_file(ruta_binario_kelo(), exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
  // `config` wins when both forms are set; with neither, no config.json is written.
  if (op_.config) {
    util::guardar_json(base_.ruta() / "config.json", *op_.config, 4, 0600);
  } else if (op_.config_texto) {
    util::escribir_atomico(base_.ruta() / "config.json", *op_.config_texto, 0600);
  }
  // Runs last, so it can add to or replace anything laid out above, config.json included.
  if (op_.preparar) op_.preparar(base_.ruta());
}

fs::path ProcesoKelo::fakebin_log() const { return base_.ruta() / "_fakebin" / "calls.log"; }
fs::path ProcesoKelo::fakebin_dir() const { return base_.ruta() / "_fakebin"; }

// The order matters: the program is stopped first so that the reader meets the end of the output,
// and the reader is joined before the members it uses go away. Reports are read after the stop
// because a sanitizer may write one on the way out.
ProcesoKelo::~ProcesoKelo() {
  terminar();
  if (hilo_.joinable()) hilo_.join();
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  revisar_informes();
  // A program that crashed, while it ran or on its way out, fails the test that ran it,
  // whatever that test was waiting for.
  if (codigo_ && *codigo_ > 128) {
    // Undoes the encoding of vivo(): 139 gives 11, SIGSEGV. The 143 and 137 left by terminar()'s
    // own SIGTERM and SIGKILL are not in the list, so a forced stop is not counted as a crash.
    const int s = *codigo_ - 128;
    if (s == SIGSEGV || s == SIGABRT || s == SIGBUS || s == SIGFPE || s == SIGILL)
      ADD_FAILURE() << "kelo ended by signal " << s << " (" << ::strsignal(s) << ")\n" << salida();
  }
}

void ProcesoKelo::revisar_informes() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(informes_.ruta(), ec)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string informe = ss.str();
    if (informe.empty()) continue;
    constexpr size_t kMax = 20000;
    if (informe.size() > kMax) informe = informe.substr(0, kMax) + "\n[...]";
    ADD_FAILURE() << "the kelo process reported (" << e.path().filename().string() << "):\n" << informe;
  }
}

void ProcesoKelo::iniciar() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    size_t eq = s.find('=');
    // Splits at the first '=' only, so "A=b=c" keeps "b=c" as its value.
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  // A key from the developer's own environment must not reach the program under test.
  env.erase("OPENAI_API_KEY");
  if (op_.sin_display) {
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
  }
  env["HOME"] = home_.string();
  env["PATH"] = ruta_fakebin().string() + ":" + (env.count("PATH") ? env["PATH"] : "/usr/bin:/bin");
  env["OPENAI_BASE_URL"] = op_.openai_base_url;
  env["KELO_TELEGRAM_API_URL"] = op_.telegram_api_url;
  env["KELO_PROBE_ADDR"] = op_.probe_addr;
  env["KELO_UPDATE_URL"] = op_.update_url;
  env["KELO_FAKEBIN_LOG"] = fakebin_log().string();
  env["KELO_FAKEBIN_DIR"] = fakebin_dir().string();
  env["TMPDIR"] = (base_.ruta() / "_tmp").string();
  fs::create_directories(base_.ruta() / "_tmp");
  // Comes after the defaults so that a test can override them, and before the sanitizer block so
  // that log_path is added to a test's own options too.
  for (const auto& [k, v] : op_.entorno) env[k] = v;
  if (con_sanitizadores()) {
    // Every report goes to a file "informe.<pid>", not to the console the test reads.
    for (const char* var : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      // Existing options are kept: "a=1" becomes "a=1:log_path=...".
      std::string& o = env[var];
      if (!o.empty()) o += ":";
      o += "log_path=" + (informes_.ruta() / "informe").string();
    }
  }

  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  // The pointers refer to the strings in env_s, which must not grow from here on: a reallocation
  // would leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Index 0 is the reading end and 1 the writing end, so the child gets in_p[0] and out_p[1].
  // Close-on-exec keeps the test's ends out of the child; if it inherited in_p[1], closing stdin
  // here would never give it an end of file.
  int in_p[2], out_p[2];
  if (op_.entrada_terminal) {
    // in_p[1] is the terminal's master side (what the test types), in_p[0] its slave.
    in_p[1] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in_p[1] < 0 || ::grantpt(in_p[1]) != 0 || ::unlockpt(in_p[1]) != 0) throw std::runtime_error("posix_openpt");
    in_p[0] = ::open(::ptsname(in_p[1]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in_p[0] < 0) throw std::runtime_error("pts");
  } else if (::pipe2(in_p, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (op_.salida_archivo) {
    out_p[0] = -1;
    out_p[1] = ::open(op_.salida_archivo->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_p[1] < 0) throw std::runtime_error("cannot create " + op_.salida_archivo->string());
  } else if (::pipe2(out_p, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicates at 0, 1 and 2 do not carry the close-on-exec flag, so they survive the exec.
  posix_spawn_file_actions_adddup2(&fa, in_p[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out_p[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, base_.ruta().c_str());
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // Group 0 means a new group whose id is the child's pid, which is what lets terminar() signal
  // `-pid_`.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&at, 0);
  std::string exe = (base_.ruta() / op_.ejecutable).string();
  // The program dies with the test program: a test program that ends without its
  // destructors (a sanitizer's halt, a crash, ctest's time limit) must leave no kelo behind,
  // which would go on reopening the board's pseudo-terminal path and reading whatever
  // terminal later gets that number. setpriv sets the parent-death signal and executes the
  // program in its place (same process, same arguments).
  std::string setpriv = "/usr/bin/setpriv", pdeath = "--pdeathsig", kill_s = "KILL", fin_opciones = "--";
  std::vector<char*> argv;
  const bool con_setpriv = ::access(setpriv.c_str(), X_OK) == 0;
  // The "--" stops setpriv from taking the program's own arguments as its options. Without setpriv
  // the program is started directly, with no parent-death signal.
  if (con_setpriv) argv = {setpriv.data(), pdeath.data(), kill_s.data(), fin_opciones.data()};
  argv.push_back(exe.data());
  for (auto& a : op_.argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, con_setpriv ? setpriv.c_str() : exe.c_str(), &fa, &at, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  ::close(in_p[0]);
  ::close(out_p[1]);
  // The child's ends are closed in this process by now. An output writing end kept open here would
  // stop the reader from ever seeing the end of file.
  if (rc != 0) throw std::runtime_error("posix_spawn kelo failed");
  stdin_fd_ = in_p[1];
  stdout_fd_ = out_p[0];
  if (stdout_fd_ < 0) {
    terminado_ = true;  // nothing to read: the output goes to a file
    return;
  }
  hilo_ = std::thread([this] { lector(); });
}

void ProcesoKelo::lector() {
  std::string pendiente;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n <= 0) break;
    pendiente.append(buf, static_cast<size_t>(n));
    size_t pos;
    // A read can end in mid-line: "ab\ncd" followed by "e\n" yields "ab" and then "cde".
    while ((pos = pendiente.find('\n')) != std::string::npos) {
      std::string linea = pendiente.substr(0, pos);
      pendiente.erase(0, pos + 1);
      if (std::getenv("KELO_TEST_ECHO")) std::fprintf(stderr, "[kelo] %s\n", linea.c_str());
      std::lock_guard<std::mutex> lk(m_);
      lineas_.push_back(std::move(linea));
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lk(m_);
  // A last piece without a newline still counts as a line. It is stored under the same lock as the
  // end flag, so a waiter that sees the flag also sees the piece.
  if (!pendiente.empty()) lineas_.push_back(pendiente);
  terminado_ = true;
  ::close(stdout_fd_);
  stdout_fd_ = -1;
  cv_.notify_all();
}

// `pred` runs with the mutex held, so it must not call contar(), lineas() or salida(), which lock
// it again.
bool ProcesoKelo::esperar(const std::function<bool(const std::string&)>& pred, double timeout_s) {
  std::unique_lock<std::mutex> lk(m_);
  // An index, not an iterator, because the reader may grow the vector while the wait releases the
  // mutex. Each line is tested once.
  size_t visto = 0;
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (true) {
    for (; visto < lineas_.size(); ++visto)
      if (pred(lineas_[visto])) return true;
    // Checked only after the scan, so the final lines of a program that has ended can still match.
    if (terminado_) return false;
    if (cv_.wait_until(lk, limite) == std::cv_status::timeout) {
      // Lines may have arrived between the deadline and getting the mutex back, hence one last
      // scan.
      for (; visto < lineas_.size(); ++visto)
        if (pred(lineas_[visto])) return true;
      return false;
    }
  }
}

bool ProcesoKelo::esperar_linea(const std::string& texto, double timeout_s) {
  return esperar([&](const std::string& l) { return l.find(texto) != std::string::npos; }, timeout_s);
}

size_t ProcesoKelo::contar(const std::string& texto) const {
  std::lock_guard<std::mutex> lk(m_);
  size_t n = 0;
  for (const auto& l : lineas_)
    if (l.find(texto) != std::string::npos) ++n;
  return n;
}

std::vector<std::string> ProcesoKelo::lineas() const {
  std::lock_guard<std::mutex> lk(m_);
  return lineas_;
}

std::string ProcesoKelo::salida() const {
  std::string out;
  for (const auto& l : lineas()) out += l + "\n";
  return out;
}

void ProcesoKelo::escribir_stdin(const std::string& texto) {
  if (stdin_fd_ < 0) return;
  // Writing to a program that has closed its input would otherwise kill the test program with
  // SIGPIPE. The setting holds for the whole process and stays.
  signal(SIGPIPE, SIG_IGN);
  ssize_t n = ::write(stdin_fd_, texto.data(), texto.size());
  (void)n;
}

void ProcesoKelo::senal(int senal) {
  // vivo() goes first because a pid that has been collected may belong to another process.
  if (vivo()) ::kill(pid_, senal);
}

void ProcesoKelo::cerrar_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

bool ProcesoKelo::vivo() {
  // Once the status is stored, waitpid is not called again for that pid.
  if (pid_ <= 0 || codigo_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // An exit keeps its own code; death by signal becomes 128 plus its number, so SIGKILL (9)
    // gives 137.
    codigo_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

// Polls every 20 ms. A program that was never started gives an absent result at once.
std::optional<int> ProcesoKelo::esperar_salida(double timeout_s) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (vivo()) {
    if (std::chrono::steady_clock::now() > limite) return std::nullopt;
    ::usleep(20000);
  }
  return codigo_;
}

void ProcesoKelo::terminar() {
  if (!vivo()) return;
  // One signal only: the program is its group's leader, and a second one would cut its
  // orderly stop short.
  ::kill(-pid_, SIGTERM);
  // Tests whether a code is present, not its value: an exit with 0 counts as ended.
  if (!esperar_salida(kGraciaSalida)) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Collects the killed process, so that codigo_ is filled and no zombie remains.
    esperar_salida(3.0);
  }
}

}  // namespace kelo::test
