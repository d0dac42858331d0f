// What Windows' device listing tells of a port, turned into the description the board
// detection reads. Built into the Linux suite and into the Windows programs under Wine.
#include "serial_utils/descriptor_com.h"

#include <gtest/gtest.h>

namespace kelo::serial_utils {
namespace {

// The port name is put in upper case, and a port that is not COM followed by a number gives
// nullopt. Blank fields become nullopt too.
TEST(DescriptorWindows, FriendlyNameManufacturerAndHardwareId) {
  struct Caso {
    DatosPuertoWindows datos;
    std::optional<DescriptorPuerto> esperado;
  };
  // The "(COM3)" suffix is cut only at the end of the friendly name, so "Puerto (COM4) adicional"
  // stays whole. VID_1A86&PID_7523 becomes VID:PID=1A86:7523, in upper case and without the
  // revision; an id with only a VID is passed on unchanged.
  const std::vector<Caso> casos = {
      {{"COM3", "USB-SERIAL CH340 (COM3)", "wch.cn", "USB\\VID_1A86&PID_7523&REV_0264"},
       DescriptorPuerto{"COM3", "USB-SERIAL CH340", "wch.cn", "USB VID:PID=1A86:7523"}},
      {{"COM1", "Communications Port (COM1)", "(Standard port types)", "ACPI\\PNP0501"},
       DescriptorPuerto{"COM1", "Communications Port", "(Standard port types)", "ACPI\\PNP0501"}},
      {{"COM12", "Silicon Labs CP210x USB to UART Bridge (COM12)", "Silicon Labs", "usb\\vid_10c4&pid_ea60"},
       DescriptorPuerto{"COM12", "Silicon Labs CP210x USB to UART Bridge", "Silicon Labs", "USB VID:PID=10C4:EA60"}},
      {{"com7", "Dispositivo serie USB (COM7)", "Microsoft", "USB\\VID_2341&PID_0043"},
       DescriptorPuerto{"COM7", "Dispositivo serie USB", "Microsoft", "USB VID:PID=2341:0043"}},
      // A Bluetooth link: no USB ids, the hardware id as the system gives it.
      {{"COM5", "Standard Serial over Bluetooth link (COM5)", "Microsoft", "BTHENUM\\{00001101-0000}"},
       DescriptorPuerto{"COM5", "Standard Serial over Bluetooth link", "Microsoft", "BTHENUM\\{00001101-0000}"}},
      {{"COM9", "", " ", ""}, DescriptorPuerto{"COM9", std::nullopt, std::nullopt, std::nullopt}},
      {{"COM4", "Puerto (COM4) adicional", "", "USB\\VID_1A86"},
       DescriptorPuerto{"COM4", "Puerto (COM4) adicional", std::nullopt, "USB\\VID_1A86"}},
      // Not serial ports.
      {{"LPT1", "Printer Port (LPT1)", "(Standard port types)", "ACPI\\PNP0400"}, std::nullopt},
      {{"", "Unknown device", "", ""}, std::nullopt},
      {{"COMX", "", "", ""}, std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(_descriptor_de_windows(c.datos).has_value(), c.esperado.has_value()) << c.datos.nombre_puerto;
    // Rows that expect no descriptor have nothing more to compare.
    if (!c.esperado) continue;
    auto d = *_descriptor_de_windows(c.datos);
    EXPECT_EQ(d.device, c.esperado->device);
    EXPECT_EQ(d.description, c.esperado->description) << d.device;
    EXPECT_EQ(d.manufacturer, c.esperado->manufacturer) << d.device;
    EXPECT_EQ(d.hwid, c.esperado->hwid) << d.device;
  }
}

// COM2 comes before COM10, which a plain text sort would reverse. Of two entries with the same
// name the first in the list is kept, so the "stale entry" for COM10 disappears.
TEST(DescriptorWindows, PortsInNumericOrderWithoutPrintersOrRepeats) {
  const std::vector<DatosPuertoWindows> lista = {
      {"COM10", "USB-SERIAL CH340 (COM10)", "wch.cn", ""}, {"LPT1", "Printer Port (LPT1)", "", ""},
      {"COM2", "Communications Port (COM2)", "", ""},      {"COM10", "stale entry (COM10)", "", ""},
      {"COM1", "Communications Port (COM1)", "", ""},
  };
  std::vector<std::string> nombres;
  // Joining the description to the name shows which of the two COM10 entries survived, which the
  // name alone could not tell.
  for (const auto& p : _puertos_com_ordenados(lista)) nombres.push_back(p.device + "|" + p.description.value_or(""));
  EXPECT_EQ(nombres, (std::vector<std::string>{"COM1|Communications Port", "COM2|Communications Port",
                                               "COM10|USB-SERIAL CH340"}));
  // An empty listing is a normal result and gives an empty list.
  EXPECT_TRUE(_puertos_com_ordenados({}).empty());
}

}  // namespace
}  // namespace kelo::serial_utils
