/*
 * Runs a real mosquitto broker as a child process on a loopback port, and talks to it through a
 * client whose network work happens on a library thread. Launching writes a fresh configuration
 * into a temporary folder, forks, and polls until the port accepts or the child exits. The
 * broker's output goes to a log file in that folder, which serves both for error text and for
 * telling when a reload has begun. On the client side, callbacks store results under a mutex and
 * notify a condition variable, and the waiting methods check their conditions against that stored
 * state. Connect before subscribing or publishing.
 */
#include "fakes/mosquitto.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "util/proceso.h"
#include "util/rutas.h"

namespace kelo::fakes {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binding to port 0, left by the zeroed address, makes the kernel choose a port, and getsockname
// reads it back. The socket is closed before returning, so the port is not held for the caller.
int puerto_libre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

bool acepta(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::once_flag g_lib;

}  // namespace

// The broker is stopped first because it has its log open in the folder. The error_code overload
// keeps a failed removal from throwing out of the destructor.
Mosquitto::~Mosquitto() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// Fixes the options and port without launching anything, so a test can hand out the address while
// nothing listens there. A later restart() launches on this port, whereas start() picks another.
void Mosquitto::reserve(Options options) {
  stop();
  options_ = std::move(options);
  crear_carpeta();
  port_ = puerto_libre();
}

// The folder is created once per object and reused by later launches, so broker.log keeps growing
// across them.
void Mosquitto::crear_carpeta() {
  if (dir_.empty()) {
    std::random_device rd;
    dir_ =
        kelo::util::carpeta_temporal() / ("kelo_mosquitto_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
}

bool Mosquitto::start(Options options) {
  stop();
  options_ = std::move(options);
  crear_carpeta();
  // Another process can take the port between puerto_libre() closing it and the broker binding it,
  // so each try asks for a new one.
  for (int intento = 0; intento < 3; ++intento) {
    port_ = puerto_libre();
    if (lanzar()) return true;
  }
  return false;
}

// Keeps port_ and options_, so clients can reconnect to the same address. Nothing is persisted by
// the broker, so retained messages and sessions do not survive.
bool Mosquitto::restart() {
  stop();
  return lanzar();
}

bool Mosquitto::lanzar() {
  auto exe = kelo::util::buscar_en_path("mosquitto");
  if (!exe && fs::exists("/usr/sbin/mosquitto")) exe = "/usr/sbin/mosquitto";
  if (!exe) {
    error_ = "mosquitto is not installed";
    return false;
  }
  std::ostringstream conf;
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "persistence false\n"
       << "log_dest stderr\n"
       << "log_type all\n";
  // Started as root the broker would switch to the "mosquitto" user; stay as we are.
  if (::getuid() == 0) conf << "user root\n";
  // The password file is rebuilt from options_ at each launch, so accounts added by admit() last
  // until the broker is next launched.
  if (options_.user_password) {
    fs::path pw = dir_ / "passwd";
    fs::remove(pw);
    auto r = kelo::util::ejecutar_proceso(
        {"mosquitto_passwd", "-b", "-c", pw.string(), options_.user_password->first, options_.user_password->second});
    if (!r.exito()) {
      error_ = "mosquitto_passwd failed: " + r.error + r.errores;
      return false;
    }
    ::chmod(pw.c_str(), 0600);
    conf << "allow_anonymous false\n"
         << "password_file " << pw.string() << "\n";
  } else {
    conf << "allow_anonymous true\n";
  }
  fs::path cfg = dir_ / "mosquitto.conf";
  std::ofstream(cfg) << conf.str();
  fs::path log = dir_ / "broker.log";

  // Read before the fork so the child can compare it with getppid(): a different value means the
  // parent has already died and the death signal would never come.
  const pid_t padre = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The broker dies with the test program, also when that one ends without its
    // destructors (a sanitizer's halt, a crash, ctest's time limit).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != padre) ::_exit(127);  // it ended before the signal was asked for
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setpgid(0, 0);
    ::execl(exe->c_str(), exe->c_str(), "-c", cfg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  auto limite = std::chrono::steady_clock::now() + 10s;
  // The exit check comes before the port probe, so a broker that fails at once, for example on a
  // bad configuration or a failed exec (status 127), is reported with its log instead of using up
  // the 10 seconds.
  while (std::chrono::steady_clock::now() < limite) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // The child has been reaped, so its pid may be reused; clearing it keeps stop() from
      // signalling an unrelated process.
      pid_ = -1;
      error_ = "mosquitto exited: " + this->log();
      return false;
    }
    if (acepta(port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  error_ = "mosquitto did not accept connections on port " + std::to_string(port_);
  stop();
  return false;
}

// Adds an account to the running broker. Without -c, mosquitto_passwd updates the existing file,
// and SIGHUP makes the broker read it again without dropping its clients.
bool Mosquitto::admit(const std::string& user, const std::string& password) {
  if (pid_ <= 0 || !options_.user_password) {
    error_ = "admit needs a running broker with user_password";
    return false;
  }
  auto r = kelo::util::ejecutar_proceso({"mosquitto_passwd", "-b", (dir_ / "passwd").string(), user, password});
  if (!r.exito()) {
    error_ = "mosquitto_passwd failed: " + r.error + r.errores;
    return false;
  }
  // Counted before the signal because the log keeps earlier reloads: with 2 lines already there,
  // the wait is for a third.
  const size_t antes = contar_en_log("Reloading config");
  ::kill(pid_, SIGHUP);
  if (!esperar_en_log("Reloading config", antes + 1, 10s)) {
    error_ = "mosquitto did not reload its configuration";
    return false;
  }
  return true;
}

// Asks with SIGTERM, then uses SIGKILL after 5 seconds, and reaps the child either way. The guard
// also matters because kill() with 0 or -1 would address a group or nearly all processes.
void Mosquitto::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto limite = std::chrono::steady_clock::now() + 5s;
  int st = 0;
  while (::waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limite) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

std::string Mosquitto::log() const {
  std::ifstream f(dir_ / "broker.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Counts matches without overlap, so "aa" occurs twice in "aaaa". The text must not be empty, or
// the search position would never advance.
size_t Mosquitto::contar_en_log(const std::string& texto) const {
  const std::string l = log();
  size_t n = 0;
  for (size_t p = l.find(texto); p != std::string::npos; p = l.find(texto, p + texto.size())) ++n;
  return n;
}

bool Mosquitto::esperar_en_log(const std::string& texto, size_t n, std::chrono::milliseconds timeout) const {
  const auto limite = std::chrono::steady_clock::now() + timeout;
  while (contar_en_log(texto) < n) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---------------------------------------------------------------- MqttTestClient

MqttTestClient::MqttTestClient(std::string host, int port, std::string user, std::string password)
    : host_(std::move(host)), port_(port) {
  // The library's global setup must run once per process before any client is created, however
  // many clients the tests make.
  std::call_once(g_lib, [] { mosquitto_lib_init(); });
  static std::atomic<int> n{0};
  // A broker drops an existing session when another client connects with the same id, so the pid
  // and a counter keep ids distinct across processes and objects.
  std::string id = "kelo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
  // Passing this as user data is how the static callbacks find their object, so it must stay at
  // the same address while the client exists.
  m_ = mosquitto_new(id.c_str(), true, this);
  mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Each message on the wire at once (no Nagle delay): the far side of a test is never
  // what holds a message back.
  mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1);
  if (!user.empty()) mosquitto_username_pw_set(m_, user.c_str(), password.c_str());
  mosquitto_connect_callback_set(m_, &MqttTestClient::on_connect);
  mosquitto_subscribe_callback_set(m_, &MqttTestClient::on_subscribe);
  mosquitto_message_callback_set(m_, &MqttTestClient::on_message);
}

// The network thread has to end before the handle is destroyed, since its callbacks use this
// object's members.
MqttTestClient::~MqttTestClient() {
  disconnect();
  mosquitto_destroy(m_);
}

void MqttTestClient::on_connect(struct mosquitto*, void* obj, int rc) {
  auto* self = static_cast<MqttTestClient*>(obj);
  {
    std::lock_guard<std::mutex> lk(self->mtx_);
    self->connack_ = rc;
  }
  self->cv_.notify_all();
}

void MqttTestClient::on_subscribe(struct mosquitto*, void* obj, int mid, int, const int*) {
  auto* self = static_cast<MqttTestClient*>(obj);
  {
    std::lock_guard<std::mutex> lk(self->mtx_);
    self->subacks_.push_back(mid);
  }
  self->cv_.notify_all();
}

void MqttTestClient::on_message(struct mosquitto*, void* obj, const struct mosquitto_message* msg) {
  auto* self = static_cast<MqttTestClient*>(obj);
  // The library frees msg once the callback returns, so topic and payload are copied, and this is
  // done before taking the lock. A zero-length payload stays an empty string.
  MqttMessage m;
  m.topic = msg->topic;
  if (msg->payloadlen > 0)
    m.payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
  m.retain = msg->retain;
  m.qos = msg->qos;
  {
    std::lock_guard<std::mutex> lk(self->mtx_);
    self->messages_.push_back(std::move(m));
  }
  self->cv_.notify_all();
}

bool MqttTestClient::connect(std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    // -1 means no answer yet. It is reset before connecting so that the code of an earlier
    // connection cannot satisfy the wait below.
    connack_ = -1;
  }
  if (mosquitto_connect_async(m_, host_.c_str(), port_, 30) != MOSQ_ERR_SUCCESS) return false;
  if (!loop_) {
    if (mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) return false;
    loop_ = true;
  }
  std::unique_lock<std::mutex> lk(mtx_);
  // A refusal ends the wait at once and returns false, leaving its code for connack_code(); after
  // a timeout with no answer that code is still -1.
  return cv_.wait_for(lk, timeout, [&] { return connack_ >= 0; }) && connack_ == 0;
}

void MqttTestClient::disconnect() {
  if (!loop_) return;
  mosquitto_disconnect(m_);
  // With force set to false this joins the network thread, which ends because of the disconnect
  // requested just before; the order matters.
  mosquitto_loop_stop(m_, false);
  loop_ = false;
}

bool MqttTestClient::subscribe(const std::string& filter, int qos, std::chrono::milliseconds timeout) {
  int mid = 0;
  if (mosquitto_subscribe(m_, &mid, filter.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
  std::unique_lock<std::mutex> lk(mtx_);
  // The SUBACK may arrive before this lock is taken. Since on_subscribe records the ids, the
  // predicate still finds it.
  return cv_.wait_for(lk, timeout, [&] { return std::find(subacks_.begin(), subacks_.end(), mid) != subacks_.end(); });
}

// True means the library accepted the message, not that the broker has received it. The payload
// goes with its length, so it may contain zero bytes.
bool MqttTestClient::publish(const std::string& topic, const std::string& payload, bool retain, int qos) {
  return mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain) ==
         MOSQ_ERR_SUCCESS;
}

std::vector<MqttMessage> MqttTestClient::messages() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return messages_;
}

void MqttTestClient::clear() {
  std::lock_guard<std::mutex> lk(mtx_);
  messages_.clear();
}

// Messages that arrived before the call count too, and a match is not removed: waiting twice for
// the same thing returns the same first message unless clear() runs in between. The predicate runs
// with mtx_ held, so it must not call this client's locking methods, such as messages().
std::optional<MqttMessage> MqttTestClient::wait_for(const std::function<bool(const MqttMessage&)>& pred,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mtx_);
  std::optional<MqttMessage> hallado;
  cv_.wait_for(lk, timeout, [&] {
    for (const auto& m : messages_)
      if (pred(m)) {
        hallado = m;
        return true;
      }
    return false;
  });
  return hallado;
}

bool MqttTestClient::wait_until(const std::function<bool(const std::vector<MqttMessage>&)>& pred,
                                std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mtx_);
  return cv_.wait_for(lk, timeout, [&] { return pred(messages_); });
}

// n is a total since the last clear(), not a number of new arrivals: with 2 matches stored, n = 3
// waits for one more.
bool MqttTestClient::wait_for_count(const std::function<bool(const MqttMessage&)>& pred, size_t n,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mtx_);
  return cv_.wait_for(
      lk, timeout, [&] { return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), pred)) >= n; });
}

// Compares the topic literally, so a wildcard such as "a/+" does not match a message on "a/b".
std::optional<MqttMessage> MqttTestClient::wait_for_topic(const std::string& topic, std::chrono::milliseconds timeout) {
  return wait_for([&](const MqttMessage& m) { return m.topic == topic; }, timeout);
}

int MqttTestClient::connack_code() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return connack_;
}

}  // namespace kelo::fakes
