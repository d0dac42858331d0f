// Finding the board's port: the description rule, the detection table through the
// listing seam, the sysfs scan on a prepared tree, the extra-ports setting and opening a
// port with retries.
#include "serial_utils/puertos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "serial_utils/termios_puerto.h"
#include "support/consola.h"
#include "support/placa_simulada.h"
#include "support/proceso_kelo.h"

namespace kelo::serial_utils {
namespace {

namespace fs = std::filesystem;
using test::Consola;

// Fields left out stay nullopt, which the tables use alongside empty and blank strings, since all
// three must be treated as missing.
DescriptorPuerto puerto(std::string device, std::optional<std::string> desc = std::nullopt,
                        std::optional<std::string> fab = std::nullopt, std::optional<std::string> hwid = std::nullopt) {
  return DescriptorPuerto{std::move(device), std::move(desc), std::move(fab), std::move(hwid)};
}

// Tests on this fixture replace the machine's port list with a fixed one and read back the console
// lines that the code under test prints.
class ConFuente : public ::testing::Test {
 protected:
  void usar(std::vector<DescriptorPuerto> ps) {
    // The lambda owns its copy of the list, so the source can be called repeatedly after usar()
    // has returned.
    fijar_fuente_puertos([ps] { return ps; });
  }
  // The source is set through a free function and outlives the fixture. Clearing it here, which
  // happens even after a failed assertion, keeps a made-up list out of later tests.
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
  // The text is the trimmed description, followed by the manufacturer in parentheses unless the
  // description already contains it. Without a description the manufacturer stands alone, then the
  // hardware id, then the fixed text. For COM7 a blank description and an empty manufacturer both
  // count as missing, so PNP0501 is used.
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
  const auto com1 = puerto("COM1", "Communications Port", "(Standard port types)");
  // "USB Serial" is written here with a space, unlike the hyphenated "USB-SERIAL" of the CH340,
  // and must not be taken for a board.
  const auto ms = puerto("COM4", "USB Serial Device", "Microsoft");
  struct Caso {
    std::string nombre;
    std::vector<DescriptorPuerto> puertos;
    std::optional<std::string> preferido;
    std::optional<std::string> esperado;
    std::vector<std::string> lineas;
  };
  // A preferred port wins only on an exact, case-sensitive match. Otherwise a port whose
  // description text looks like a board is taken, wherever it stands in the list, and failing that
  // the first port. With com1 before ch340 the answer is still COM3. The result is nullopt only
  // when the list is empty, even if a preferred port was given.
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
    // The console is shared by all the rows and compared whole, so lines from the previous row
    // have to go first.
    consola.limpiar();
    EXPECT_EQ(detectar_puerto_arduino_esp32(c.preferido), c.esperado);
    EXPECT_EQ(consola.lineas(), c.lineas);
  }
}

TEST_F(ConFuente, ListadoConSusLineas) {
  // The second port has neither description nor manufacturer, so its hardware id becomes the text
  // shown.
  usar({puerto("/dev/ttyACM0", "Arduino Uno", "Arduino (www.arduino.cc)"), puerto("/dev/ttyS1", {}, {}, "PNP0501")});
  auto pares = listar_puertos_disponibles();
  const std::vector<std::pair<std::string, std::string>> esperado = {
      {"/dev/ttyACM0", "Arduino Uno (Arduino (www.arduino.cc))"}, {"/dev/ttyS1", "PNP0501"}};
  // Each pair is the device and its finished description text, in the order of the source.
  EXPECT_EQ(pares, esperado);
  EXPECT_EQ(consola.lineas(), (std::vector<std::string>{
                                  "📋 Puertos disponibles:", "  - /dev/ttyACM0 - Arduino Uno (Arduino (www.arduino.cc))",
                                  "  - /dev/ttyS1 - PNP0501"}));

  usar({});
  consola.limpiar();
  EXPECT_TRUE(listar_puertos_disponibles().empty());
  EXPECT_EQ(consola.lineas(), std::vector<std::string>{"⚠️ No se detectaron puertos serie."});
}

// ---------------------------------------------------------------------------------
// The extra-ports setting.

TEST(PuertosExtra, Entradas) {
  // Semicolons separate entries and bars separate device, description and manufacturer. This
  // string has five entries: the empty third one and the fourth, whose device is blank, are
  // dropped, which leaves three.
  auto ps = puertos_extra(" /tmp/a|USB-SERIAL CH340|wch.cn ;/tmp/b||  ;; |sin dispositivo|x;/tmp/c");
  // The checks below index into the list, so a wrong size has to stop the test here.
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].device, "/tmp/a");
  EXPECT_EQ(ps[0].description, "USB-SERIAL CH340");
  EXPECT_EQ(ps[0].manufacturer, "wch.cn");
  EXPECT_EQ(ps[1].device, "/tmp/b");
  // Empty and blank fields become nullopt instead of empty strings.
  EXPECT_EQ(ps[1].description, std::nullopt);
  EXPECT_EQ(ps[1].manufacturer, std::nullopt);
  EXPECT_EQ(ps[2].device, "/tmp/c");
  EXPECT_EQ(_descripcion_puerto(ps[2]), "Sin descripcion");
  EXPECT_TRUE(puertos_extra("").empty());
}

TEST(PuertosExtra, SeAnadenAlListadoDelSistema) {
  test::CarpetaTemporal dir("kelo-serial");
  ::setenv("KELO_SERIAL_EXTRA_PORTS", "/tmp/kelo-no-existe|USB-SERIAL CH340|wch.cn", 1);
  // With no source set, the listing falls back to the real system, which is where the extra ports
  // are added.
  fijar_fuente_puertos({});
  auto ps = puertos_presentes();
  ::unsetenv("KELO_SERIAL_EXTRA_PORTS");
  ASSERT_FALSE(ps.empty());
  // The extra port is listed last although its device does not exist: the setting is taken at its
  // word.
  EXPECT_EQ(ps.back().device, "/tmp/kelo-no-existe");
  // The count is relative to the system's own listing, so the test holds whatever ports the
  // machine has.
  EXPECT_EQ(ps.size(), puertos_del_sistema().size() + 1);
}

// ---------------------------------------------------------------------------------
// The sysfs scan on a prepared tree.

class ArbolSysfs : public ::testing::Test {
 protected:
  // Lays out a small sysfs in a temporary folder: class entries in one place, the devices they
  // link to in another, and the nodes in dev. The sys/devices branch is made on demand by tty()
  // and usb().
  ArbolSysfs() : tmp_("kelo-sysfs") {
    clase = tmp_.ruta() / "sys" / "class" / "tty";
    dispositivos = tmp_.ruta() / "sys" / "devices";
    dev = tmp_.ruta() / "dev";
    fs::create_directories(clase);
    fs::create_directories(dev);
  }
  // The newline imitates real sysfs attributes, so the expected values also show that the scan
  // strips it.
  void archivo(const fs::path& p, const std::string& contenido) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << contenido << "\n";
  }
  // A class entry whose device link points at `destino` (under sys/devices); the device
  // node is created unless told otherwise.
  fs::path tty(const std::string& nombre, const fs::path& destino, bool nodo = true) {
    fs::path e = clase / nombre;
    fs::create_directories(e);
    fs::create_directories(dispositivos / destino);
    fs::create_directory_symlink(dispositivos / destino, e / "device");
    if (nodo) archivo(dev / nombre, "");
    // The entry is returned so that a test can add attributes such as type and console to it.
    return e;
  }
  // A USB device directory with its attributes; returns its interface directory.
  fs::path usb(const fs::path& disp, const std::string& vid, const std::string& pid,
               std::optional<std::string> producto, std::optional<std::string> fabricante,
               std::optional<std::string> serie = std::nullopt, std::optional<std::string> interfaz = std::nullopt) {
    fs::path d = dispositivos / disp;
    archivo(d / "idVendor", vid);
    archivo(d / "idProduct", pid);
    if (producto) archivo(d / "product", *producto);
    if (fabricante) archivo(d / "manufacturer", *fabricante);
    if (serie) archivo(d / "serial", *serie);
    // The path stays relative to sys/devices because tty() puts that prefix on itself. For
    // pci0/usb1/1-1 it is pci0/usb1/1-1/1-1:1.0.
    fs::path itf = disp / (disp.filename().string() + ":1.0");
    archivo(dispositivos / itf / "bInterfaceNumber", "00");
    if (interfaz) archivo(dispositivos / itf / "interface", *interfaz);
    return itf;
  }

  test::CarpetaTemporal tmp_;
  fs::path clase, dispositivos, dev;
};

// Of all the entries made here only four are ports to offer, and they come sorted by name:
// ttyACM0, ttyS1, ttyUSB0, ttyUSB10. Every other entry breaks one of the scan's conditions.
TEST_F(ArbolSysfs, PuertosRealesConSusDatosYEnOrden) {
  // A CH340 adapter (ttyUSB0), a second adapter (ttyUSB10) and an Arduino (ttyACM0).
  auto itf = usb("pci0/usb1/1-1", "1a86", "7523", "USB Serial", std::nullopt);
  // An adapter's tty sits one level below its USB interface, while the Arduino's link further down
  // points at the interface itself. The scan has to find the USB attributes from both depths.
  tty("ttyUSB0", itf / "ttyUSB0");
  auto itf2 = usb("pci0/usb1/1-3", "10c4", "ea60", "CP2102 USB to UART Bridge Controller", "Silicon Labs", "0001",
                  "CP2102 USB to UART Bridge Controller");
  tty("ttyUSB10", itf2 / "ttyUSB10");
  auto itf3 = usb("pci0/usb1/1-2", "2341", "0043", "Arduino Uno", "Arduino (www.arduino.cc)", "75833353035351A0B0A1");
  tty("ttyACM0", itf3);
  // On-board UARTs: the kernel console, a real one, empty slots, one without a node.
  auto s0 = tty("ttyS0", "pnp0/00:00");
  archivo(s0 / "type", "4");
  archivo(s0 / "console", "Y");
  auto s1 = tty("ttyS1", "pnp0/00:01");
  archivo(s1 / "type", "4");
  archivo(s1 / "console", "N");
  fs::create_directories(dispositivos / "firmware" / "PNP0501:01");
  // PNP0501 appears in this tree only in the name of the link's target, so the hardware id must
  // come from there, without the ":01" suffix.
  fs::create_directory_symlink(dispositivos / "firmware" / "PNP0501:01", dispositivos / "pnp0/00:01" / "firmware_node");
  // Type 0 marks a slot with no UART behind it. The nodes do exist, so the type alone has to
  // exclude these thirty.
  for (int i = 2; i < 32; ++i) archivo(tty("ttyS" + std::to_string(i), "platform/serial8250") / "type", "0");
  // The type is the same as that of ttyS1, which is offered, so only the absent node keeps this
  // one out.
  archivo(tty("ttyS40", "pnp0/00:02", false) / "type", "4");
  // A port named as an active console without the attribute; virtual terminals.
  tty("ttyAMA0", "platform/uart0");
  archivo(clase / "console" / "active", "tty0 ttyAMA0");
  // tty0 has a node but no device link, which is what sets virtual terminals apart from hardware
  // ports.
  fs::create_directories(clase / "tty0");
  archivo(dev / "tty0", "");
  fs::create_directories(clase / "ptmx");

  auto ps = puertos_del_sistema(clase, dev);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].device, (dev / "ttyACM0").string());
  EXPECT_EQ(ps[0].description, "Arduino Uno");
  EXPECT_EQ(ps[0].manufacturer, "Arduino (www.arduino.cc)");
  // SER appears only when the device has a serial number, and LOCATION is the name of the
  // interface directory.
  EXPECT_EQ(ps[0].hwid, "USB VID:PID=2341:0043 SER=75833353035351A0B0A1 LOCATION=1-2:1.0");
  EXPECT_EQ(ps[1].device, (dev / "ttyS1").string());
  EXPECT_EQ(ps[1].description, std::nullopt);
  EXPECT_EQ(_descripcion_puerto(ps[1]), "PNP0501");
  EXPECT_EQ(ps[2].device, (dev / "ttyUSB0").string());
  EXPECT_EQ(ps[2].description, "USB Serial");
  EXPECT_EQ(ps[2].manufacturer, std::nullopt);
  // The ids are written in upper case: 1a86 in the attribute becomes 1A86.
  EXPECT_EQ(ps[2].hwid, "USB VID:PID=1A86:7523 LOCATION=1-1:1.0");
  EXPECT_EQ(ps[3].device, (dev / "ttyUSB10").string());
  EXPECT_EQ(ps[3].description, "CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(_descripcion_puerto(ps[3]), "CP2102 USB to UART Bridge Controller (Silicon Labs)");

  // Detection over that machine: the Arduino comes first; without it, the CP2102 by its
  // name rather than the first port.
  fijar_fuente_puertos([&] { return puertos_del_sistema(clase, dev); });
  Consola consola;
  EXPECT_EQ(detectar_puerto_arduino_esp32(std::nullopt), (dev / "ttyACM0").string());
  fs::remove(dev / "ttyACM0");
  // The first port left is ttyS1, and ttyUSB0 says "USB Serial" with a space, so neither is taken
  // for a board. CP2102 in the description of ttyUSB10 decides.
  EXPECT_EQ(detectar_puerto_arduino_esp32(std::nullopt), (dev / "ttyUSB10").string());
  // The source refers to members of this fixture and must not outlast it.
  fijar_fuente_puertos({});
}

// A class directory that does not exist gives an empty list, just like an empty one, and not an
// exception.
TEST_F(ArbolSysfs, SinClaseNiPuertos) {
  EXPECT_TRUE(puertos_del_sistema(tmp_.ruta() / "no-existe", dev).empty());
  EXPECT_TRUE(puertos_del_sistema(clase, dev).empty());
}

// Runs against the real machine. Where the kernel's list of consoles cannot be read, consolas
// stays empty and only the existence of each node is checked.
TEST(PuertosDelSistema, NuncaOfreceLaConsolaDelKernel) {
  std::ifstream f("/sys/class/tty/console/active");
  std::string activa;
  std::vector<std::string> consolas;
  while (f >> activa) consolas.push_back("/dev/" + activa);
  for (const auto& p : puertos_del_sistema()) {
    EXPECT_TRUE(std::find(consolas.begin(), consolas.end(), p.device) == consolas.end()) << p.device;
    EXPECT_TRUE(fs::exists(p.device)) << p.device;
  }
}

// ---------------------------------------------------------------------------------
// Opening the port.

TEST(ConectarArduino, AbreA9600ConLineaCrudaYReintentaHastaQueAparece) {
  // The first attempt fails because the board is unplugged. It comes back after 1.5 s, inside the
  // 5 s pause, so the second attempt succeeds and exactly one failure is printed.
  test::PlacaSimulada placa;
  placa.desenchufar();
  Consola consola;
  // conectar_arduino() blocks while it retries, so the board has to be plugged in from another
  // thread.
  std::thread enchufar([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    placa.enchufar();
  });
  auto t0 = std::chrono::steady_clock::now();
  SerialPtr ser = conectar_arduino(placa.ruta());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Joined before any ASSERT, because a failed one returns from the test and destroying a joinable
  // thread ends the whole program.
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
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // With these on, input would be held until a line end, the board's bytes would be echoed back to
  // it, and control characters could raise signals.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  // Output processing could turn the "\n" that ends a command into "\r\n".
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  enviar_comando(ser, "STOP");
  EXPECT_TRUE(placa.esperar_linea("STOP", 5));
}

TEST(AbrirPuerto, UnArchivoQueNoEsTerminalEsUnErrorDeSerie) {
  test::CarpetaTemporal dir("kelo-serial");
  std::ofstream(dir.ruta() / "no-es-tty") << "x";
  // A regular file can be opened but refuses terminal settings, a missing one cannot be opened,
  // and /dev/null is a character device but no terminal. All three must surface as ErrorSerie at
  // once, with no retry.
  EXPECT_THROW(abrir_puerto_serie((dir.ruta() / "no-es-tty").string()), ErrorSerie);
  EXPECT_THROW(abrir_puerto_serie((dir.ruta() / "falta").string()), ErrorSerie);
  EXPECT_THROW(abrir_puerto_serie("/dev/null"), ErrorSerie);
}

}  // namespace
}  // namespace kelo::serial_utils
