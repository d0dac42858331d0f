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

// What the system tells of one serial port: libserialport's listing, plus the name of the
// USB interface from sysfs.
struct DatosPuertoSistema {
  std::string nombre;                      // device path, "/dev/ttyUSB0"
  std::string transporte;                  // "usb", "bluetooth" or "nativo"
  std::optional<std::string> descripcion;  // libserialport's description
  std::optional<int> vid, pid;             // USB vendor and product ids
  std::optional<std::string> fabricante, producto, serie;
  std::optional<std::string> interfaz;   // the USB interface's own name (a CP2105 names each of its two ports)
  std::optional<std::string> bluetooth;  // Bluetooth address
};

// The description of a port from what the system tells of it. A USB adapter is described
// by its product and interface names; when those and the manufacturer name no board chip
// (a CH340 calls itself "USB Serial"), the chip known by its vendor and product ids is
// added, so that detection finds it as it does by the Windows driver's name.
DescriptorPuerto _descriptor_de(const DatosPuertoSistema& d);

// True when the kernel writes its console to the tty of that name (e.g. "ttyS0").
bool _es_consola_del_kernel(const std::string& nombre_tty,
                            const std::filesystem::path& sys_class_tty = "/sys/class/tty");

// The name of the USB interface behind the tty (its "interface" attribute), if any.
std::optional<std::string> _interfaz_usb(const std::string& nombre_tty,
                                         const std::filesystem::path& sys_class_tty = "/sys/class/tty");

// The serial ports of this machine as libserialport lists them, described as above, in a
// stable order (ttyUSB2 before ttyUSB10). Ports that the kernel uses as its console and
// ports without a device node are left out.
std::vector<DescriptorPuerto> puertos_del_sistema();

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
