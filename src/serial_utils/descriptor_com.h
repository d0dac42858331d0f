#pragma once
// What Windows' device manager tells of one serial port, turned into the port
// description the board detection reads. Pure text: usable and testable on any system.
#include <optional>
#include <string>
#include <vector>

#include "serial_utils/puertos.h"

namespace kelo::serial_utils {

// One device of the "Ports (COM & LPT)" class as SetupAPI lists it (UTF-8 texts).
struct DatosPuertoWindows {
  std::string nombre_puerto;    // the "PortName" value of the device's key: "COM3", "LPT1"
  std::string nombre_amigable;  // SPDRP_FRIENDLYNAME: "USB-SERIAL CH340 (COM3)"
  std::string fabricante;       // SPDRP_MFG: "wch.cn"
  std::string id_hardware;      // the first string of SPDRP_HARDWAREID: "USB\VID_1A86&PID_7523&REV_0264"
};

// The description of a serial port, absent for what is not one (a printer port, a device
// without a port name). The description is the friendly name without the "(COM3)" the
// system adds to it; a USB device's hardware id becomes "USB VID:PID=1A86:7523".
std::optional<DescriptorPuerto> _descriptor_de_windows(const DatosPuertoWindows& d);

// The descriptions of the listed devices that are serial ports, COM2 before COM10.
std::vector<DescriptorPuerto> _puertos_com_ordenados(const std::vector<DatosPuertoWindows>& lista);

}  // namespace kelo::serial_utils
