#pragma once
// Finding the button board: the serial ports of the machine, the choice of the board's
// port and opening it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial_utils/puerto.h"

namespace kelo::serial_utils {

// A present port as the system describes it; any of the last three may be missing.
struct DescriptorPuerto {
  std::string device;
  std::optional<std::string> description;
  std::optional<std::string> manufacturer;
  std::optional<std::string> hwid;
};

// Keywords that mark a port as the board's (matched in the lower-cased description and
// manufacturer).
extern const std::vector<std::string> PALABRAS_PLACA;

// The serial devices of this machine from sysfs, in a stable order: USB adapters with
// their product and manufacturer strings, and on-board UARTs that really exist. Ports
// that the kernel uses as its console are left out. The roots are parameters so that the
// scan can run on a prepared tree.
std::vector<DescriptorPuerto> puertos_del_sistema(const std::filesystem::path& sys_class_tty = "/sys/class/tty",
                                                  const std::filesystem::path& dev = "/dev");

// Ports given by the setting KELO_SERIAL_EXTRA_PORTS: entries
// "device|description|manufacturer" separated by ";"; empty fields are missing values.
std::vector<DescriptorPuerto> puertos_extra(const std::string& ajuste);

// Where the listing comes from: by default the system's ports followed by the extra ones.
using FuentePuertos = std::function<std::vector<DescriptorPuerto>()>;
// Replaces the source (an empty function restores the default).
void fijar_fuente_puertos(FuentePuertos fuente);
// The present ports, from the current source.
std::vector<DescriptorPuerto> puertos_presentes();

// The description text of a port for messages and lists.
std::string _descripcion_puerto(const DescriptorPuerto& p);

// (device name, description text) of every present port; prints the list.
std::vector<std::pair<std::string, std::string>> listar_puertos_disponibles();

// The device name to use for the board: the preferred one when present, else the first
// port whose description or manufacturer names a known board chip, else the first port;
// absent when the machine has no serial port at all.
std::optional<std::string> detectar_puerto_arduino_esp32(const std::optional<std::string>& puerto_preferido);

// Opens the port and blocks until it succeeds, retrying every 5 s; null once the program
// stops (util/parada.h).
SerialPtr conectar_arduino(const std::string& puerto, int baudrate = BAUD_RATE);

}  // namespace kelo::serial_utils
