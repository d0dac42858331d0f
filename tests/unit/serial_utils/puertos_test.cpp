// Finding the board's port: the description rule, the detection table through the
// listing seam, libserialport's data turned into descriptions, the console and interface
// names from sysfs on a prepared tree, this machine's listing, the extra-ports setting
// with a pseudo-terminal, and opening a port with retries.
#include "serial_utils/puertos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libserialport.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "serial_utils/termios_puerto.h"
#include "support/consola.h"
#include "support/placa_simulada.h"
#include "util/texto.h"

namespace kelo::serial_utils {
namespace {

namespace fs = std::filesystem;
using test::Consola;

// Arguments left out stay nullopt rather than "", so the tables can tell a missing string from a
// blank one; the rules expect both to be treated alike.
DescriptorPuerto puerto(std::string device, std::optional<std::string> desc = std::nullopt,
                        std::optional<std::string> fab = std::nullopt, std::optional<std::string> hwid = std::nullopt) {
  return DescriptorPuerto{std::move(device), std::move(desc), std::move(fab), std::move(hwid)};
}

// Swaps the machine's port listing for a fixed one, so the detection results don't depend on the
// hardware where the tests run, and captures what is printed meanwhile.
class ConFuente : public ::testing::Test {
 protected:
  void usar(std::vector<DescriptorPuerto> ps) {
    // The list is captured by value because the function outlives this call, and a reference to
    // the parameter would dangle. It returns a copy each time, so repeated listings in one test
    // see the same ports.
    fijar_fuente_puertos([ps] { return ps; });
  }
  // An empty function brings back the real system listing. GoogleTest runs this even after a
  // failed ASSERT in the body, so a prepared list can't leak into the next test.
  void TearDown() override { fijar_fuente_puertos({}); }
  Consola consola;
};

// ---------------------------------------------------------------------------------
// The description text.

TEST(DescripcionPuerto, Reglas) {
  struct Caso {
    DescriptorPuerto p;
    std::string esperado;
  };
  // The text is "description (manufacturer)", and the parentheses are dropped when the description
  // already contains the manufacturer. Without a description the manufacturer stands alone, then
  // the hardware id, then a fixed text. COM6 has both a manufacturer and an id, and "FTDI" wins;
  // COM7 has only blanks before its id, so "PNP0501" is shown.
  const std::vector<Caso> casos = {
      {puerto("COM3", "USB-SERIAL CH340", "wch.cn", "USB VID:PID=1A86:7523"), "USB-SERIAL CH340 (wch.cn)"},
      // The manufacturer is already named in the description.
      {puerto("COM5", "Silicon Labs CP210x USB to UART Bridge", "Silicon Labs"),
       "Silicon Labs CP210x USB to UART Bridge"},
      // White space around the values does not count.
      {puerto("COM3", "  USB-SERIAL CH340 ", "\twch.cn  "), "USB-SERIAL CH340 (wch.cn)"},
      {puerto("COM6", std::nullopt, "FTDI", "USB VID:PID=0403:6001"), "FTDI"},
      {puerto("COM7", "   ", "", "PNP0501"), "PNP0501"},
      {puerto("COM8", "Arduino Uno"), "Arduino Uno"},
      {puerto("COM9"), "Sin descripcion"},
      {puerto("COM9", " ", " ", " "), "Sin descripcion"},
  };
  for (const auto& c : casos) EXPECT_EQ(_descripcion_puerto(c.p), c.esperado) << c.p.device;
}

// ---------------------------------------------------------------------------------
// Detection, through the listing seam.

TEST_F(ConFuente, TablaDeDeteccion) {
  const auto ch340 = puerto("COM3", "USB-SERIAL CH340", "wch.cn");
  // Holds none of the board keywords, so it is chosen only as the fallback or when it is the
  // preferred port.
  const auto com1 = puerto("COM1", "Communications Port", "(Standard port types)");
  // "USB Serial" with a space must not match the keyword written with a hyphen, so this port never
  // counts as a board here.
  const auto ms = puerto("COM4", "USB Serial Device", "Microsoft");
  // A nullopt in preferido means that no port is forced, and one in esperado means that detection
  // finds nothing. The field lineas is the whole console output in order, so an extra line fails
  // the case too.
  struct Caso {
    std::string nombre;
    std::vector<DescriptorPuerto> puertos;
    std::optional<std::string> preferido;
    std::optional<std::string> esperado;
    std::vector<std::string> lineas;
  };
  // The rows follow the order of decision: an exact match with the preferred name, then the first
  // port whose description or manufacturer holds a keyword, then the first port listed, then
  // nothing. With COM1 and a CH340 on COM3, preferring COM9 prints the "no disponible" warning and
  // still goes on to pick COM3. The keyword search ignores case, but the preferred name does not:
  // "com3" is not COM3.
  const std::vector<Caso> casos = {
      {"preferido presente gana a uno que parece la placa",
       {ch340, com1},
       "COM1",
       "COM1",
       {"👉 Usando puerto_forzado desde config: COM1"}},
      {"CH340 antes del puerto de comunicaciones",
       {ch340, com1},
       std::nullopt,
       "COM3",
       {"✔ Puerto detectado como Arduino/ESP32: COM3 - USB-SERIAL CH340 (wch.cn)"}},
      {"CH340 después del puerto de comunicaciones",
       {com1, ch340},
       std::nullopt,
       "COM3",
       {"✔ Puerto detectado como Arduino/ESP32: COM3 - USB-SERIAL CH340 (wch.cn)"}},
      {"solo el puerto de comunicaciones",
       {com1},
       std::nullopt,
       "COM1",
       {"⚠️ No se identificó Arduino/ESP32 por descripción.",
        "   Usando el primer puerto disponible: COM1 - Communications Port ((Standard port types))"}},
      {"USB Serial Device de Microsoft no es usb-serial",
       {com1, ms},
       std::nullopt,
       "COM1",
       {"⚠️ No se identificó Arduino/ESP32 por descripción.",
        "   Usando el primer puerto disponible: COM1 - Communications Port ((Standard port types))"}},
      {"la palabra solo en el fabricante, sin distinguir mayúsculas",
       {com1, puerto("/dev/ttyACM0", "USB2.0 Device", "ESP32-S3 Espressif")},
       std::nullopt,
       "/dev/ttyACM0",
       {"✔ Puerto detectado como Arduino/ESP32: /dev/ttyACM0 - USB2.0 Device (ESP32-S3 Espressif)"}},
      {"el fabricante ya va en la descripción",
       {com1, puerto("COM5", "Silicon Labs CP210x USB to UART Bridge", "Silicon Labs")},
       std::nullopt,
       "COM5",
       {"✔ Puerto detectado como Arduino/ESP32: COM5 - Silicon Labs CP210x USB to UART Bridge"}},
      {"preferido ausente: se sigue con la detección",
       {com1, ch340},
       "COM9",
       "COM3",
       {"⚠️ Puerto_forzado no disponible: COM9",
        "✔ Puerto detectado como Arduino/ESP32: COM3 - USB-SERIAL CH340 (wch.cn)"}},
      {"el preferido debe coincidir exactamente",
       {ch340},
       "com3",
       "COM3",
       {"⚠️ Puerto_forzado no disponible: com3",
        "✔ Puerto detectado como Arduino/ESP32: COM3 - USB-SERIAL CH340 (wch.cn)"}},
      {"sin puertos", {}, std::nullopt, std::nullopt, {"⚠️ No se detectó ningún puerto serie en el sistema."}},
      {"sin puertos y con preferido",
       {},
       "COM3",
       std::nullopt,
       {"⚠️ Puerto_forzado no disponible: COM3", "⚠️ No se detectó ningún puerto serie en el sistema."}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    usar(c.puertos);
    // One console object serves all the rows, so the lines of the previous row have to go before
    // this one runs.
    consola.limpiar();
    EXPECT_EQ(detectar_puerto_arduino_esp32(c.preferido), c.esperado);
    EXPECT_EQ(consola.lineas(), c.lineas);
  }
}

TEST_F(ConFuente, ListadoConSusLineas) {
  usar({puerto("/dev/ttyACM0", "Arduino Uno", "Arduino (www.arduino.cc)"), puerto("/dev/ttyS1", {}, {}, "PNP0501")});
  auto pares = listar_puertos_disponibles();
  const std::vector<std::pair<std::string, std::string>> esperado = {
      {"/dev/ttyACM0", "Arduino Uno (Arduino (www.arduino.cc))"}, {"/dev/ttyS1", "PNP0501"}};
  EXPECT_EQ(pares, esperado);
  EXPECT_EQ(consola.lineas(), (std::vector<std::string>{
                                  "📋 Puertos disponibles:", "  - /dev/ttyACM0 - Arduino Uno (Arduino (www.arduino.cc))",
                                  "  - /dev/ttyS1 - PNP0501"}));

  // With no ports the heading is not printed either; the warning is the only line.
  usar({});
  consola.limpiar();
  EXPECT_TRUE(listar_puertos_disponibles().empty());
  EXPECT_EQ(consola.lineas(), std::vector<std::string>{"⚠️ No se detectaron puertos serie."});
}

// ---------------------------------------------------------------------------------
// The extra-ports setting.

TEST(PuertosExtra, Entradas) {
  // Entries are split at ";" and their fields at "|", in the order device, description,
  // manufacturer. Of the five entries here, the empty one and the one with a blank device are
  // dropped, which leaves three. Blank fields, as in "/tmp/b||  ", become nullopt, and trailing
  // fields may be left out, as in "/tmp/c".
  auto ps = puertos_extra(" /tmp/a|USB-SERIAL CH340|wch.cn ;/tmp/b||  ;; |sin dispositivo|x;/tmp/c");
  // Stops the test here on a wrong count, because the indexing below would read past the end of
  // the vector.
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].device, "/tmp/a");
  EXPECT_EQ(ps[0].description, "USB-SERIAL CH340");
  EXPECT_EQ(ps[0].manufacturer, "wch.cn");
  EXPECT_EQ(ps[1].device, "/tmp/b");
  EXPECT_EQ(ps[1].description, std::nullopt);
  EXPECT_EQ(ps[1].manufacturer, std::nullopt);
  EXPECT_EQ(ps[2].device, "/tmp/c");
  EXPECT_EQ(_descripcion_puerto(ps[2]), "Sin descripcion");
  EXPECT_TRUE(puertos_extra("").empty());
}

TEST(PuertosExtra, SeAnadenAlListadoDelSistema) {
  test::CarpetaTemporal dir("kelo-serial");
  ::setenv("KELO_SERIAL_EXTRA_PORTS", "/tmp/kelo-no-existe|USB-SERIAL CH340|wch.cn", 1);
  // Makes sure that the real system listing is in use, since puertos_presentes goes through the
  // replaceable source.
  fijar_fuente_puertos({});
  // The variable has to be set during this call. It is removed again before the first ASSERT, so a
  // failure there doesn't leave it behind for later tests.
  auto ps = puertos_presentes();
  ::unsetenv("KELO_SERIAL_EXTRA_PORTS");
  ASSERT_FALSE(ps.empty());
  // The extra port comes last and is listed even though its path does not exist: entries from the
  // setting are not checked against the file system.
  EXPECT_EQ(ps.back().device, "/tmp/kelo-no-existe");
  EXPECT_EQ(ps.size(), puertos_del_sistema().size() + 1);
}

// ---------------------------------------------------------------------------------
// What libserialport tells of a port, turned into its description.

DatosPuertoSistema usb_sp(std::string nombre, int vid, int pid, std::optional<std::string> producto,
                          std::optional<std::string> fabricante = std::nullopt,
                          std::optional<std::string> serie = std::nullopt,
                          std::optional<std::string> interfaz = std::nullopt) {
  DatosPuertoSistema d;
  d.nombre = std::move(nombre);
  d.transporte = "usb";
  // Copied here on purpose, before producto is moved from further down. With the order reversed,
  // the description would be copied from a moved-from string.
  d.descripcion = producto;
  d.vid = vid;
  d.pid = pid;
  d.fabricante = std::move(fabricante);
  d.producto = std::move(producto);
  d.serie = std::move(serie);
  d.interfaz = std::move(interfaz);
  return d;
}

TEST(DescriptorDelSistema, AdaptadoresYPuertosNativos) {
  // A native port has no USB ids and no Bluetooth address, so its hardware id is expected to be
  // absent rather than empty.
  DatosPuertoSistema nativo;
  nativo.nombre = "/dev/ttyS1";
  nativo.transporte = "nativo";
  nativo.descripcion = "ttyS1";
  DatosPuertoSistema bt;
  bt.nombre = "/dev/rfcomm0";
  bt.transporte = "bluetooth";
  bt.descripcion = "rfcomm0";
  bt.bluetooth = "00:11:22:33:44:55";
  struct Caso {
    DatosPuertoSistema d;
    std::optional<std::string> descripcion, fabricante, hwid;
    std::string texto;  // _descripcion_puerto
  };
  // The description starts from the product, adds the interface name when it differs from the
  // product, and adds the chip name when the ids are recognised but the strings don't say it. With
  // no product, 1A86:5523 gives just "CH340". The ids are printed as four upper-case hex digits
  // with leading zeros, so 0x0043 becomes "0043", and " SER=" follows only when there is a serial
  // number.
  const Caso casos[] = {
      // A CH340 calls itself "USB Serial": the chip is named from its ids.
      {usb_sp("/dev/ttyUSB0", 0x1a86, 0x7523, "USB Serial"), "USB Serial - CH340", std::nullopt,
       "USB VID:PID=1A86:7523", "USB Serial - CH340"},
      {usb_sp("/dev/ttyUSB0", 0x1a86, 0x7523, "USB2.0-Serial", "wch.cn"), "USB2.0-Serial - CH340", "wch.cn",
       "USB VID:PID=1A86:7523", "USB2.0-Serial - CH340 (wch.cn)"},
      {usb_sp("/dev/ttyUSB0", 0x1a86, 0x5523, std::nullopt), "CH340", std::nullopt, "USB VID:PID=1A86:5523", "CH340"},
      // A CP2102 names itself; its interface repeats the product.
      {usb_sp("/dev/ttyUSB1", 0x10c4, 0xea60, "CP2102 USB to UART Bridge Controller", "Silicon Labs", "0001",
              "CP2102 USB to UART Bridge Controller"),
       "CP2102 USB to UART Bridge Controller", "Silicon Labs", "USB VID:PID=10C4:EA60 SER=0001",
       "CP2102 USB to UART Bridge Controller (Silicon Labs)"},
      // A CP2105 tells its two ports apart by the interface name.
      {usb_sp("/dev/ttyUSB2", 0x10c4, 0xea70, "CP2105 Dual USB to UART Bridge Controller", "Silicon Labs", "00A1",
              "Enhanced Com Port"),
       "CP2105 Dual USB to UART Bridge Controller - Enhanced Com Port", "Silicon Labs",
       "USB VID:PID=10C4:EA70 SER=00A1",
       "CP2105 Dual USB to UART Bridge Controller - Enhanced Com Port (Silicon Labs)"},
      // Another board chip keeps its own strings.
      {usb_sp("/dev/ttyUSB3", 0x0403, 0x6001, "FT232R USB UART", "FTDI", "A50285BI"), "FT232R USB UART", "FTDI",
       "USB VID:PID=0403:6001 SER=A50285BI", "FT232R USB UART (FTDI)"},
      {usb_sp("/dev/ttyACM0", 0x2341, 0x0043, "Arduino Uno", "Arduino (www.arduino.cc)", "75833353035351A0B0A1"),
       "Arduino Uno", "Arduino (www.arduino.cc)", "USB VID:PID=2341:0043 SER=75833353035351A0B0A1",
       "Arduino Uno (Arduino (www.arduino.cc))"},
      // The serial unit inside an ESP32-S3 names neither the chip nor a keyword.
      {usb_sp("/dev/ttyACM1", 0x303a, 0x1001, "USB JTAG/serial debug unit", "Espressif", "F4:12:FA:00:11:22"),
       "USB JTAG/serial debug unit - ESP32", "Espressif", "USB VID:PID=303A:1001 SER=F4:12:FA:00:11:22",
       "USB JTAG/serial debug unit - ESP32 (Espressif)"},
      // Blank strings count as missing.
      {usb_sp("/dev/ttyUSB4", 0x067b, 0x2303, "  ", " ", " "), std::nullopt, std::nullopt, "USB VID:PID=067B:2303",
       "USB VID:PID=067B:2303"},
      {nativo, "ttyS1", std::nullopt, std::nullopt, "ttyS1"},
      {bt, "rfcomm0", std::nullopt, "BLUETOOTH ADDR=00:11:22:33:44:55", "rfcomm0"},
  };
  for (const auto& c : casos) {
    // Several rows share /dev/ttyUSB0, so the product is added to tell them apart when one fails.
    SCOPED_TRACE(c.d.nombre + " " + c.d.producto.value_or(""));
    DescriptorPuerto p = _descriptor_de(c.d);
    EXPECT_EQ(p.device, c.d.nombre);
    EXPECT_EQ(p.description, c.descripcion);
    EXPECT_EQ(p.manufacturer, c.fabricante);
    EXPECT_EQ(p.hwid, c.hwid);
    EXPECT_EQ(_descripcion_puerto(p), c.texto);
  }
}

// Joins the two halves: descriptions built from USB ids are fed to detection. "USB Serial" alone
// holds no keyword, so the CH340 is found only because its chip name was added from the ids.
TEST_F(ConFuente, LaDeteccionEncuentraLosChipsPorSusIds) {
  DatosPuertoSistema nativo;
  nativo.nombre = "/dev/ttyS1";
  nativo.transporte = "nativo";
  nativo.descripcion = "ttyS1";
  const auto ftdi = _descriptor_de(usb_sp("/dev/ttyUSB3", 0x0403, 0x6001, "FT232R USB UART", "FTDI"));
  for (const auto& [placa, nombre] : std::vector<std::pair<DatosPuertoSistema, std::string>>{
           {usb_sp("/dev/ttyUSB0", 0x1a86, 0x7523, "USB Serial"), "CH340"},
           {usb_sp("/dev/ttyACM1", 0x303a, 0x1001, "USB JTAG/serial debug unit", "Espressif"), "ESP32-S3"}}) {
    SCOPED_TRACE(nombre);
    // The board goes last, behind a native port and an FTDI adapter without a keyword. If the chip
    // name were lost, the fallback would return /dev/ttyS1 and the check would fail.
    usar({_descriptor_de(nativo), ftdi, _descriptor_de(placa)});
    EXPECT_EQ(detectar_puerto_arduino_esp32(std::nullopt), placa.nombre);
  }
}

// ---------------------------------------------------------------------------------
// The sysfs parts: the kernel console and the USB interface names, on a prepared tree.

class ArbolSysfs : public ::testing::Test {
 protected:
  // Only the class folder is created here; the device folders appear as each test adds them. The
  // tests pass clase to the functions under test in place of the real /sys/class/tty.
  ArbolSysfs() : tmp_("kelo-sysfs") {
    clase = tmp_.ruta() / "sys" / "class" / "tty";
    dispositivos = tmp_.ruta() / "sys" / "devices";
    fs::create_directories(clase);
  }
  void archivo(const fs::path& p, const std::string& contenido) {
    fs::create_directories(p.parent_path());
    // The line break imitates a sysfs attribute, which normally ends in one, so the code that
    // reads these files has to strip it before comparing or returning the value.
    std::ofstream(p) << contenido << "\n";
  }
  // A class entry whose device link points at `destino` (under sys/devices).
  fs::path tty(const std::string& nombre, const fs::path& destino) {
    fs::path e = clase / nombre;
    fs::create_directories(e);
    fs::create_directories(dispositivos / destino);
    // The target is created first so that the link resolves, because the lookup of interface names
    // follows it into the device tree. Adding the same tty twice in a test would throw here, as
    // the link would already exist.
    fs::create_directory_symlink(dispositivos / destino, e / "device");
    return e;
  }
  // A USB device with one interface per name given (absent: no interface string);
  // returns the interface folders.
  std::vector<fs::path> usb(const fs::path& disp, const std::vector<std::optional<std::string>>& interfaces) {
    archivo(dispositivos / disp / "idVendor", "10c4");
    std::vector<fs::path> out;
    for (size_t i = 0; i < interfaces.size(); ++i) {
      // For "pci0/usb1/1-1" and i = 0 this gives "pci0/usb1/1-1/1-1:1.0", the naming that the
      // kernel uses for interfaces. The paths returned stay relative to dispositivos, so they can
      // be passed straight to tty() as its destination.
      fs::path itf = disp / (disp.filename().string() + ":1." + std::to_string(i));
      // The prefixed zero gives the two-digit form of sysfs, which holds for up to ten interfaces.
      archivo(dispositivos / itf / "bInterfaceNumber", "0" + std::to_string(i));
      // For a missing name no file is written at all, which is how sysfs shows an interface
      // without a string; an empty file would be a different case.
      if (interfaces[i]) archivo(dispositivos / itf / "interface", *interfaces[i]);
      out.push_back(itf);
    }
    return out;
  }

  test::CarpetaTemporal tmp_;
  fs::path clase, dispositivos;
};

// A tty counts as a kernel console if its own "console" file says Y or if its name is in the
// active list; either is enough. ttyAMA0 has no such file and is found through the list, and tty0
// is found there without even having a class entry. Names found in neither place, such as ttyS9,
// give false.
TEST_F(ArbolSysfs, ConsolasDelKernel) {
  archivo(tty("ttyS0", "pnp0/00:00") / "console", "Y");
  archivo(tty("ttyS1", "pnp0/00:01") / "console", "N");
  tty("ttyAMA0", "platform/uart0");
  tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
  archivo(clase / "console" / "active", "tty0 ttyAMA0");
  for (const auto& [nombre, consola] : std::vector<std::pair<std::string, bool>>{
           {"ttyS0", true}, {"ttyS1", false}, {"ttyAMA0", true}, {"tty0", true}, {"ttyUSB0", false}, {"ttyS9", false}})
    EXPECT_EQ(_es_consola_del_kernel(nombre, clase), consola) << nombre;
  // A class folder that doesn't exist means "not a console" and must not throw.
  EXPECT_FALSE(_es_consola_del_kernel("ttyS0", tmp_.ruta() / "no-existe"));
}

TEST_F(ArbolSysfs, NombresDeInterfazUsb) {
  // A CP2105: one USB-serial tty below each of its two named interfaces.
  auto cp2105 = usb("pci0/usb1/1-1", {"Enhanced Com Port", "Standard Com Port"});
  // The device link of a USB-serial tty points one level below the interface, at
  // ".../1-1:1.0/ttyUSB0", so the lookup has to climb to the parent folder to find the "interface"
  // file. For the ACM port further down, the link already points at the interface.
  tty("ttyUSB0", cp2105[0] / "ttyUSB0");
  tty("ttyUSB1", cp2105[1] / "ttyUSB1");
  // A CH340: no interface string.
  tty("ttyUSB2", usb("pci0/usb1/1-2", {std::nullopt})[0] / "ttyUSB2");
  // A CDC ACM board: the tty's device is the interface itself.
  tty("ttyACM0", usb("pci0/usb1/1-3", {"Board CDC"})[0]);
  // An on-board UART.
  tty("ttyS1", "pnp0/00:01");
  // The nullopt rows cover three different reasons: an interface without a string, a port that is
  // not USB, and a name with no class entry.
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {"ttyUSB0", "Enhanced Com Port"}, {"ttyUSB1", "Standard Com Port"}, {"ttyUSB2", std::nullopt},
      {"ttyACM0", "Board CDC"},         {"ttyS1", std::nullopt},          {"ttyUSB9", std::nullopt}};
  for (const auto& [nombre, interfaz] : casos) EXPECT_EQ(_interfaz_usb(nombre, clase), interfaz) << nombre;
}

// ---------------------------------------------------------------------------------
// This machine's listing.

TEST(PuertosDelSistema, LosDeLibserialportSinLaConsolaDelKernel) {
  // What libserialport lists, asked directly.
  std::map<std::string, std::pair<int, int>> esperados;  // device -> USB ids (-1 when not USB)
  sp_port** lista = nullptr;
  // Nothing below can run without a list, and the loop relies on it ending in a null pointer.
  ASSERT_EQ(sp_list_ports(&lista), SP_OK);
  size_t listados = 0;
  for (sp_port** p = lista; *p; ++p, ++listados) {
    const std::string nombre = sp_get_port_name(*p);
    const std::string tty = fs::path(nombre).filename();
    // Applies the same two filters expected of puertos_del_sistema: kernel consoles are left out,
    // and so are names with no device file behind them.
    if (_es_consola_del_kernel(tty) || !fs::exists(nombre)) continue;
    // The ids stay at -1 for a port that is not USB, and the check of the hardware id further down
    // is skipped for it.
    int vid = -1, pid = -1;
    if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) sp_get_port_usb_vid_pid(*p, &vid, &pid);
    esperados[nombre] = {vid, pid};
  }
  // Freeing is safe only at this point because the names were copied into std::string keys; the
  // pointers from sp_get_port_name belong to the list.
  sp_free_port_list(lista);

  // Reads the active consoles directly, so this check does not rest on _es_consola_del_kernel,
  // which already shaped the expected set. The file holds names separated by spaces; when it can't
  // be opened, the loop adds nothing.
  std::ifstream f("/sys/class/tty/console/active");
  std::vector<std::string> consolas;
  for (std::string activa; f >> activa;) consolas.push_back("/dev/" + activa);

  const auto ps = puertos_del_sistema();
  EXPECT_EQ(ps.size(), esperados.size()) << listados << " puertos listados por libserialport";
  for (const auto& p : ps) {
    SCOPED_TRACE(p.device);
    // Has to come before the uses of operator[] below, which would insert a {0, 0} entry for an
    // unknown device and then compare it as if it were real.
    ASSERT_TRUE(esperados.count(p.device));
    EXPECT_TRUE(std::find(consolas.begin(), consolas.end(), p.device) == consolas.end());
    EXPECT_NE(_descripcion_puerto(p), "");
    if (esperados[p.device].first >= 0) {
      char ids[32];
      std::snprintf(ids, sizeof ids, "USB VID:PID=%04X:%04X", esperados[p.device].first, esperados[p.device].second);
      // rfind with position 0 tests for a prefix, because " SER=" and the serial number may follow
      // the ids.
      EXPECT_EQ(p.hwid.value_or("").rfind(ids, 0), 0u) << p.hwid.value_or("");
    }
  }
  // A stable order: names with their numbers compared as numbers.
  for (size_t i = 1; i < ps.size(); ++i) {
    const std::string a = fs::path(ps[i - 1].device).filename(), b = fs::path(ps[i].device).filename();
    // The name is split at its first digit, so "ttyS10" becomes "ttyS" and 10. Comparing numbers
    // puts ttyS2 before ttyS10, where plain text order would reverse them. Within one prefix the
    // order is strict, which also rules out duplicates. A name without digits gives npos, and
    // substr then keeps it whole as its prefix.
    const size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
    const std::string pa = a.substr(0, da), pb = b.substr(0, db);
    if (pa == pb && da != std::string::npos && db != std::string::npos)
      EXPECT_LT(std::stol(a.substr(da)), std::stol(b.substr(db)));
    else
      EXPECT_LE(pa, pb);
  }
}

// Follows the whole path with a simulated board: the setting adds the pseudo-terminal to the
// listing, detection chooses a port, and a command sent through the opened port arrives at the
// other end.
TEST(PuertosDelSistema, UnPseudoTerminalOfrecidoComoPlacaSeDetectaYHabla) {
  test::PlacaSimulada placa;
  ::setenv("KELO_SERIAL_EXTRA_PORTS", placa.entrada_puertos_extra().c_str(), 1);
  fijar_fuente_puertos({});
  Consola consola;
  const auto ps = puertos_presentes();
  ASSERT_FALSE(ps.empty());
  EXPECT_EQ(ps.back().device, placa.ruta());
  // The first port whose description names a board chip: a real board of this machine
  // when it has one, else the pseudo-terminal.
  std::string esperado = placa.ruta();
  // Works out the expected answer from the system ports alone. They come before the extra one, so
  // a real board with a keyword wins over the simulated one. The text is put in lower case to
  // match the keywords whatever their case in the strings, and the space keeps the description and
  // manufacturer from running together.
  for (const auto& p : puertos_del_sistema()) {
    const std::string t = util::minusculas(p.description.value_or("") + " " + p.manufacturer.value_or(""));
    if (std::any_of(PALABRAS_PLACA.begin(), PALABRAS_PLACA.end(),
                    [&](const auto& k) { return util::contiene(t, k); })) {
      esperado = p.device;
      break;
    }
  }
  EXPECT_EQ(detectar_puerto_arduino_esp32(std::nullopt), esperado);
  // Forcing the path selects the pseudo-terminal even where a real board is attached. The variable
  // must still be set here, because a preferred port is accepted only if it is in the current
  // listing.
  ASSERT_EQ(detectar_puerto_arduino_esp32(placa.ruta()), placa.ruta());
  ::unsetenv("KELO_SERIAL_EXTRA_PORTS");

  SerialPtr ser = abrir_puerto_serie(placa.ruta());
  enviar_comando(ser, "LISTEN_ON");
  EXPECT_TRUE(placa.esperar_linea("LISTEN_ON", 5));
}

// ---------------------------------------------------------------------------------
// Opening the port.

TEST(ConectarArduino, AbreA9600ConLineaCrudaYReintentaHastaQueAparece) {
  test::PlacaSimulada placa;
  // The path has to be missing before the first attempt, which is what produces the "No such file
  // or directory" line expected below.
  placa.desenchufar();
  Consola consola;
  // Plugs the board in after 1.5 s, inside the 5 s pause that follows the first failure. The
  // second attempt therefore finds the port, and exactly one retry is printed. A delay longer than
  // the pause would add more lines and break the comparison.
  std::thread enchufar([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    placa.enchufar();
  });
  auto t0 = std::chrono::steady_clock::now();
  // Blocks this thread until the port opens, which is why the board has to be plugged in from
  // another one.
  SerialPtr ser = conectar_arduino(placa.ruta());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Joined before any ASSERT can leave the function, since destroying a joinable std::thread ends
  // the program.
  enchufar.join();
  ASSERT_TRUE(ser);
  const std::string p = placa.ruta();
  EXPECT_EQ(consola.lineas(),
            (std::vector<std::string>{
                "🔌 Intentando conectar con Arduino/ESP32 en " + p + "...",
                "⚠️ No se pudo abrir el puerto " + p + ": [Errno 2] No such file or directory: '" + p + "'",
                "   Reintentando en 5 segundos...",
                "🔌 Intentando conectar con Arduino/ESP32 en " + p + "...",
                "✔️ Conectado a Arduino/ESP32.",
            }));
  EXPECT_GE(s, 7.0);  // 5 s between attempts and 2 s for the board to settle

  // The line settings of the open port: 9600 baud, 8N1, raw, no flow control.
  int fd = ::open(placa.ruta_esclavo().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetispeed(&t), B9600);
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  // The character size is a field of several bits, so it is masked and compared as a value. The
  // flags in the next check are independent bits, and all of them must be off.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // With ICRNL a received carriage return would turn into a line feed, IXON would take two byte
  // values as flow control, and ISTRIP would clear the eighth bit.
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  // Output processing could turn each "\n" into "\r\n" on its way to the board.
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  enviar_comando(ser, "STOP");
  EXPECT_TRUE(placa.esperar_linea("STOP", 5));
}

// Covers failures at different stages: a regular file and /dev/null can be opened but reject
// terminal settings, while a missing path already fails on opening. Callers need to catch only
// ErrorSerie for all of them.
TEST(AbrirPuerto, UnArchivoQueNoEsTerminalEsUnErrorDeSerie) {
  test::CarpetaTemporal dir("kelo-serial");
  std::ofstream(dir.ruta() / "no-es-tty") << "x";
  EXPECT_THROW(abrir_puerto_serie((dir.ruta() / "no-es-tty").string()), ErrorSerie);
  EXPECT_THROW(abrir_puerto_serie((dir.ruta() / "falta").string()), ErrorSerie);
  EXPECT_THROW(abrir_puerto_serie("/dev/null"), ErrorSerie);
}

}  // namespace
}  // namespace kelo::serial_utils
