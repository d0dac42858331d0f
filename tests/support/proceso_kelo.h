#pragma once
// Runs the real kelo binary as a user would, in a private BASE_DIR, for end-to-end tests.
// Every endpoint points at loopback and the fake programs (ping, ip, arp, lp, playerctl,
// xdg-open, pactl, amixer) of tests/fixtures/fakebin come first in PATH.
#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/carpeta_temporal.h"
#include "support/programas.h"
#include "util/json_archivo.h"

namespace kelo::test {

// A config.json record with the defaults and the given key.
util::json config_prueba(const std::string& api_key = "sk-test-key");
// Turns MQTT on in `cfg`, with the broker at host:port and the base topic `tema`.
void activar_mqtt(util::json& cfg, const std::string& host, int port, const std::string& tema);

struct OpcionesKelo {
  std::optional<util::json> config;                       // written as config.json (4-space indent) when set
  std::optional<std::string> config_texto;                // or written verbatim
  std::map<std::string, std::string> entorno;             // extra environment (overrides the defaults below)
  std::string openai_base_url = "http://127.0.0.1:9/v1";  // a closed loopback port unless set
  std::string telegram_api_url = "http://127.0.0.1:9";
  std::string probe_addr = "127.0.0.1:9";
  std::string update_url = "http://127.0.0.1:9/kelo/version.json";
  bool sin_display = true;                                          // unset DISPLAY / WAYLAND_DISPLAY
  std::function<void(const std::filesystem::path& base)> preparar;  // fill BASE_DIR before start
  // Standard output and error go to this file instead of the test (nothing is seen by
  // esperar_linea then; read the file).
  std::optional<std::filesystem::path> salida_archivo;
  // Standard input is a pseudo-terminal, as in a console, instead of a pipe.
  bool entrada_terminal = false;
  std::string ejecutable = "kelo";      // where the binary goes, relative to the folder
  std::vector<std::string> argumentos;  // command-line arguments
};

// In a build with sanitizers the program runs under the same sanitizer as the test, its
// reports go to files of their own, and a report fails the test that started it.
class ProcesoKelo {
 public:
  explicit ProcesoKelo(OpcionesKelo op = {});
  ~ProcesoKelo();  // kills the process if still running, checks its sanitizer reports, removes BASE_DIR

  void iniciar();
  const std::filesystem::path& base_dir() const { return base_.ruta(); }
  const std::filesystem::path& home_dir() const { return home_; }  // HOME of the process
  std::filesystem::path fakebin_log() const;  // calls of the fake programs, one per line, tab-separated
  std::filesystem::path fakebin_dir() const;  // <name>.out / <name>.rc scripts for the fake programs

  // Waits until a line containing `texto` has been printed (from the start of the run).
  bool esperar_linea(const std::string& texto, double timeout_s = 10.0);
  bool esperar(const std::function<bool(const std::string&)>& pred, double timeout_s = 10.0);
  // Number of printed lines containing `texto`.
  size_t contar(const std::string& texto) const;
  std::vector<std::string> lineas() const;
  std::string salida() const;  // everything printed, one line per line

  void escribir_stdin(const std::string& texto);
  void cerrar_stdin();
  // Sends `senal` to the program alone (not to the programs it started).
  void senal(int senal);
  bool vivo();
  // Waits for the exit; the exit code, or absent on time-out.
  std::optional<int> esperar_salida(double timeout_s = 10.0);
  void terminar();  // SIGTERM (to its process group), then SIGKILL after a grace time (longer under sanitizers)

  pid_t pid() const { return pid_; }
  // The peak resident memory of the running program so far (VmHWM), in KiB; absent once
  // it has ended.
  std::optional<long> pico_memoria_kb() const;

 private:
  void lector();
  void revisar_informes();
  OpcionesKelo op_;
  CarpetaTemporal base_;
  CarpetaTemporal informes_{"kelo-e2e-san"};  // the sanitizers' reports, outside BASE_DIR
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::thread hilo_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lineas_;
  bool terminado_ = false;
  std::optional<int> codigo_;
};

}  // namespace kelo::test
