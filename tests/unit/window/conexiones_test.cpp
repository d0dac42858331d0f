// The connections window: saved and scanned rows, names and channels that survive
// redraws, saving, the manual address, and the announce listener on UDP port 30303
// (datagrams sent by the test to 127.0.0.1). The network commands are stand-ins written
// by the test, first in PATH: nothing leaves the machine.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kelo/window/conexiones_window.h"
#include "kelo/window/kelo_mini_window.h"
#include "kelo/window/puertos.h"
#include "kelo/window/ventanas_config.h"
#include "support/archivos.h"
#include "unit/window/entorno_qt.h"
#include "util/json_archivo.h"
#include "util/texto.h"

namespace kelo::window {
namespace {

using test::entregar;
using test::esperar_que;
namespace fs = std::filesystem;

// The same spelling serves as registry key, as lladdr value in the fake neighbour table and as row
// key, which is how a saved entry and a scanned row meet.
constexpr const char* kMacLampara = "aa:bb:cc:dd:ee:01";
constexpr const char* kMacVentilador = "aa:bb:cc:dd:ee:02";

using test::escribir;
using test::leer;
// The scripts below are started by name through PATH, so they need the execute bit.
constexpr fs::perms kEjecutable = fs::perms::owner_all;

// Sends one datagram to the announce port on loopback.
void anunciar(const std::string& datos) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // A fatal assertion returns only from this helper, not from the test that called it.
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  a.sin_port = htons(ConexionesWindow::kPuertoAnuncios);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datos.data(), datos.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::close(fd);
}

// True when the announce port can be bound without sharing (no listener holds it).
bool puerto_libre() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ConexionesWindow::kPuertoAnuncios);
  // The wildcard address conflicts with a listener on any local address, so one bind probes them
  // all. The socket is closed before returning, so the probe does not keep the port for itself.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// A test first writes what the window will find (registry file, neighbour table), then calls
// abrir(), acts through w() and the click helpers, and reads the registry file back to see what
// was saved.
class Conexiones : public test::PruebaVentana {
 public:
  // The base set-up goes first because it creates the QApplication, without which no QWidget, such
  // as padre_, may be built.
  void SetUp() override {
    PruebaVentana::SetUp();
    // Stand-ins for the network commands: "ip -4 neigh" prints neigh.txt (after an
    // optional delay), "ip -4 -o addr" prints nothing, ping answers at once.
    bin_ = base() / "bin";
    fs::create_directories(bin_);
    // All three scripts append their arguments here; escaneos() counts scans from this log.
    const std::string log = (bin_ / "llamadas.log").string();
    // Both data files are read at each run, so a test can change them while the window is open.
    // Without "retardo" the delay is 0; without "neigh.txt" nothing is printed and the exit status
    // is still 0, which reads as an empty table.
    escribir(bin_ / "ip",
             "#!/bin/sh\necho \"ip $*\" >> '" + log + "'\ncase \"$*\" in *neigh*) sleep \"$(cat '" +
                 (bin_ / "retardo").string() + "' 2>/dev/null || echo 0)\"; cat '" + (bin_ / "neigh.txt").string() +
                 "' 2>/dev/null;; esac\nexit 0\n",
             kEjecutable);
    // Status 1 is what ping gives when no reply comes, so the rows of a scan depend on the
    // neighbour table alone.
    escribir(bin_ / "ping", "#!/bin/sh\necho \"ping $*\" >> '" + log + "'\nexit 1\n", kEjecutable);
    escribir(bin_ / "arp", "#!/bin/sh\necho \"arp $*\" >> '" + log + "'\nexit 1\n", kEjecutable);
    // getenv may return null, which std::string does not accept, and its pointer may not outlive
    // setenv, so the value is copied. It also stays at the end of the new PATH, where the scripts
    // find cat and sleep.
    const char* p = std::getenv("PATH");
    path_previo_ = p ? p : "";
    ::setenv("PATH", (bin_.string() + ":" + test::ruta_fakebin().string() + ":" + path_previo_).c_str(), 1);
    padre_ = std::make_unique<QWidget>();
  }
  void TearDown() override {
    // The pointer is null when the test never opened a window or already closed it with cerrar().
    if (ventana_) {
      ventana_->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The parent goes after the window: a Qt parent deletes its remaining children directly,
    // without the close that saves and notifies.
    padre_.reset();
    ::setenv("PATH", path_previo_.c_str(), 1);
    // The listener of this test lets the port go before the next test binds it.
    esperar_que(puerto_libre, 30);
    PruebaVentana::TearDown();
  }

  // Call it before abrir(), since the window shows what the file holds when it opens. guardar_json
  // returns an error text, empty on success.
  void registro_en_archivo(const util::json& devices) {
    util::json r = util::json::object();
    r["devices"] = devices;
    ASSERT_EQ(util::guardar_json(base() / "dispositivos_wifi.json", r, 2), "");
  }
  // A file that cannot be loaded counts as an empty registry, so contains() answers false instead
  // of the test breaking.
  util::json registro_del_archivo() {
    auto r = util::cargar_json(base() / "dispositivos_wifi.json");
    return r ? (*r.valor)["devices"] : util::json::object();
  }
  // Replaces the whole table; each line has the form "IP dev INTERFACE lladdr MAC STATE".
  void tabla_arp(const std::string& lineas) { escribir(bin_ / "neigh.txt", lineas); }
  // Adds 1 for each logged call with "neigh" in it: "ip -4 neigh" counts, "ip -4 -o addr" and the
  // ping lines do not.
  int escaneos() {
    int n = 0;
    for (const auto& l : util::dividir(leer(bin_ / "llamadas.log"), "\n")) n += util::contiene(l, "neigh");
    return n;
  }

  // Events posted while the window is built are delivered before returning, so its first status
  // text can be checked at once. The window is freed by deferred deletion after close(), not by
  // the test.
  ConexionesWindow& abrir(std::function<void()> al_cerrar = {}, std::function<void()> mqtt = {}) {
    ventana_ = new ConexionesWindow(padre_.get(), tema_principal(), std::move(al_cerrar), std::move(mqtt));
    entregar();
    return *ventana_;
  }
  // Valid only between abrir() and cerrar(); outside them the pointer is null.
  ConexionesWindow& w() { return *ventana_; }
  // Looks the button up by object name. The click is delivered before mouseClick returns, so
  // direct effects can be checked on the next line.
  void pulsar(const char* boton) {
    auto* b = ventana_->findChild<QPushButton*>(QString::fromLatin1(boton));
    ASSERT_NE(b, nullptr) << boton;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // The scan counts as running from the click itself, so waiting for it to end cannot succeed
  // before it starts. The 60 seconds only limit a failing case.
  void escanear() {
    pulsar("boton_escanear");
    ASSERT_TRUE(esperar_que([&] { return !w().escaneando(); }, 60));
  }
  std::vector<std::string> claves_filas() {
    std::vector<std::string> v;
    for (const auto& f : w().filas()) v.push_back(f.key + "/" + f.source);
    return v;
  }
  // Sends the datagram until the window's status line shows `estado`.
  // Announces every 0.2 s until the window shows `estado`: the listener may still be
  // binding its port. The bound only ends a failing case.
  bool anunciar_hasta(const std::string& datos, const QString& estado) {
    // At most 300 rounds of 0.2 s, about one minute. The same datagram may arrive several times,
    // so callers check a final state that repetition does not change. `estado` must differ from
    // the text already shown, or the first check passes before the datagram is handled.
    for (int i = 0; i < 300; ++i) {
      anunciar(datos);
      if (esperar_que([&] { return w().texto_estado() == estado; }, 0.2)) return true;
    }
    return false;
  }
  // Deferred deletions are delivered explicitly, so on return the window is destroyed and its save
  // and close callback have run. The null pointer keeps TearDown from closing it again.
  void cerrar() {
    ventana_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ventana_ = nullptr;
  }

  fs::path bin_;
  std::string path_previo_;
  std::unique_ptr<QWidget> padre_;
  // Becomes null by itself when Qt deletes the window, so it never dangles.
  QPointer<ConexionesWindow> ventana_;
};

// Without channels the key is left out, not stored as an empty list, as the window does when
// saving. The whole-entry comparisons below depend on this.
util::json dispositivo(const std::string& nombre, const std::string& ip, const std::string& mac,
                       std::vector<std::string> canales = {}) {
  util::json e = util::json::object();
  e["name"] = nombre;
  e["ip"] = ip;
  e["mac"] = mac;
  if (!canales.empty()) e["channels"] = canales;
  return e;
}

// Covers both kinds of entry: one keyed by its MAC and with channels, one without MAC, keyed by
// its address and without channels.
util::json dos_guardados() {
  util::json d = util::json::object();
  d[kMacLampara] = dispositivo("lámpara sala", "192.168.1.50", kMacLampara, {"luz", "enchufe"});
  d["192.168.1.60"] = dispositivo("ventilador", "192.168.1.60", "");
  return d;
}

TEST_F(Conexiones, AlAbrirMuestraLosGuardadosYEscucha) {
  registro_en_archivo(dos_guardados());
  abrir();
  EXPECT_EQ(w().windowTitle(), "Conexiones WiFi");
  // 560 x 420 unless the header needs more room with this desktop's fonts.
  EXPECT_EQ(w().height(), 420);
  EXPECT_GE(w().width(), 560);
  // No control of the header is cut short.
  for (const char* nombre : {"mostrar_guardados", "boton_mqtt", "escuchar_kelo", "boton_guardar", "boton_escanear"}) {
    auto* x = w().findChild<QWidget*>(nombre);
    ASSERT_NE(x, nullptr) << nombre;
    // sizeHint() is the width the control asks for to show its full text.
    EXPECT_GE(x->width(), x->sizeHint().width()) << nombre;
  }
  EXPECT_EQ(w().texto_estado(), "Escuchando anuncios KELO...");
  EXPECT_TRUE(w().escuchando());
  EXPECT_THAT(claves_filas(), ::testing::ElementsAre(std::string(kMacLampara) + "/saved", "192.168.1.60/saved"));
  // The suffix marks a row that comes from the registry; a scanned row has none. An empty MAC is
  // shown as "sin MAC".
  EXPECT_EQ(w().etiqueta_fila(kMacLampara), "192.168.1.50  |  aa:bb:cc:dd:ee:01  (guardado)");
  EXPECT_EQ(w().etiqueta_fila("192.168.1.60"), "192.168.1.60  |  sin MAC  (guardado)");
  EXPECT_EQ(w().entrada_nombre(kMacLampara)->text(), "lámpara sala");
  EXPECT_EQ(w().entrada_canales(kMacLampara)->text(), "luz, enchufe");
  EXPECT_EQ(w().entrada_canales("192.168.1.60")->text(), "");
  // Without an MQTT action the button is disabled.
  EXPECT_FALSE(w().findChild<QPushButton*>("boton_mqtt")->isEnabled());
}

TEST_F(Conexiones, SinDispositivosLoDice) {
  abrir();
  EXPECT_TRUE(w().filas().empty());
  auto* l = w().findChild<QLabel*>("sin_dispositivos");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->text(), "No hay dispositivos listados. Pulsa Escanear.");
  // No neighbour table was written, so the scan succeeds with zero entries and replaces the
  // listening text with its own.
  escanear();
  EXPECT_EQ(w().texto_estado(), "Sin dispositivos detectados en la tabla ARP.");
}

TEST_F(Conexiones, UnEscaneoPasaElGuardadoAFilaDeEscaneoYActualizaSuIpEnMemoria) {
  registro_en_archivo(dos_guardados());
  // The raw text is kept, not the parsed value, so even a rewrite with equal content but another
  // layout would be noticed.
  const std::string archivo_antes = leer(base() / "dispositivos_wifi.json");
  tabla_arp(std::string("192.168.1.77 dev wlan0 lladdr ") + kMacLampara + " REACHABLE\n" +
            "192.168.1.80 dev wlan0 lladdr 00:11:22:33:44:55 STALE\n");
  abrir();
  escanear();
  // Counts what the scan found, not the rows: the lamp and the unknown device make 2, while the
  // saved fan adds a third row.
  EXPECT_EQ(w().texto_estado(), "Dispositivos detectados: 2");
  EXPECT_THAT(claves_filas(), ::testing::ElementsAre(std::string(kMacLampara) + "/scan", "00:11:22:33:44:55/scan",
                                                     "192.168.1.60/saved"));
  // Entry and table line are matched by MAC, so the lamp moves from .50 to .77 in one single row
  // and loses the saved mark.
  EXPECT_EQ(w().etiqueta_fila(kMacLampara), "192.168.1.77  |  aa:bb:cc:dd:ee:01");
  EXPECT_EQ(w().registro()["devices"][kMacLampara]["ip"], "192.168.1.77");
  // The file changes only when saving.
  EXPECT_EQ(leer(base() / "dispositivos_wifi.json"), archivo_antes);
  pulsar("boton_guardar");
  EXPECT_EQ(w().texto_estado(), "Nombres guardados.");
  util::json d = registro_del_archivo();
  EXPECT_EQ(d[kMacLampara]["ip"], "192.168.1.77");
  EXPECT_EQ(d[kMacLampara]["name"], "lámpara sala");
  EXPECT_EQ(d[kMacLampara]["channels"], util::json({"luz", "enchufe"}));
  // A scanned device without name or channels is not added.
  EXPECT_FALSE(d.contains("00:11:22:33:44:55"));
  EXPECT_TRUE(d.contains("192.168.1.60"));
}

TEST_F(Conexiones, UnSegundoEscanearDuranteElEscaneoNoHaceNada) {
  // One second of delay keeps the first scan running while the second click is made.
  escribir(bin_ / "retardo", "1");
  tabla_arp("192.168.1.80 dev wlan0 lladdr 00:11:22:33:44:55 STALE\n");
  abrir();
  pulsar("boton_escanear");
  EXPECT_TRUE(w().escaneando());
  EXPECT_EQ(w().texto_estado(), "Escaneando...");
  pulsar("boton_escanear");
  ASSERT_TRUE(esperar_que([&] { return !w().escaneando(); }, 60));
  // The second click was dropped, not queued: only one call reached the neighbour table.
  EXPECT_EQ(escaneos(), 1);
  EXPECT_EQ(w().texto_estado(), "Dispositivos detectados: 1");
}

TEST_F(Conexiones, ElNombreEscritoSobreviveAUnNuevoEscaneoYSeGuarda) {
  tabla_arp(std::string("192.168.1.70 dev wlan0 lladdr ") + kMacVentilador + " REACHABLE\n");
  abrir();
  escanear();
  // Fields are fetched again by key at each use, because a redraw may replace the widgets.
  w().entrada_nombre(kMacVentilador)->setText("  ventilador techo ");
  w().entrada_canales(kMacVentilador)->setText("luz,  , ventilador");
  escanear();
  // The field keeps the spaces as typed; trimming happens only in what is saved, as checked below.
  EXPECT_EQ(w().entrada_nombre(kMacVentilador)->text(), "  ventilador techo ");
  pulsar("boton_guardar");
  util::json d = registro_del_archivo();
  ASSERT_TRUE(d.contains(kMacVentilador));
  EXPECT_EQ(d[kMacVentilador]["name"], "ventilador techo");
  EXPECT_EQ(d[kMacVentilador]["ip"], "192.168.1.70");
  EXPECT_EQ(d[kMacVentilador]["mac"], kMacVentilador);
  // Empty pieces are dropped: luz is channel 1, ventilador channel 2.
  EXPECT_EQ(d[kMacVentilador]["channels"], util::json({"luz", "ventilador"}));

  // Channels cleared: the list goes, the name stays.
  w().entrada_canales(kMacVentilador)->setText(" , ");
  // " , " splits into two blank pieces; with none left the key itself is removed.
  pulsar("boton_guardar");
  d = registro_del_archivo();
  EXPECT_FALSE(d[kMacVentilador].contains("channels"));
  EXPECT_EQ(d[kMacVentilador]["name"], "ventilador techo");
}

TEST_F(Conexiones, IpManual) {
  // The table knows .91 but not .90, so both ways of keying a manual address are exercised.
  tabla_arp("192.168.1.91 dev wlan0 lladdr 11:22:33:44:55:66 REACHABLE\n");
  abrir();
  // A part above 255, three parts instead of four, no number at all, and nothing.
  for (const char* mala : {"999.1.1.1", "1.2.3", "abc", ""}) {
    w().entrada_ip()->setText(mala);
    pulsar("boton_agregar_ip");
    EXPECT_EQ(w().texto_estado(), "IP manual invalida.") << mala;
  }
  // Rejected input must not even create the file, whereas an accepted address is written at once,
  // without the save button.
  EXPECT_FALSE(fs::exists(base() / "dispositivos_wifi.json"));

  // An address the ARP table does not know is kept by address.
  w().entrada_ip()->setText(" 192.168.1.90 ");
  pulsar("boton_agregar_ip");
  EXPECT_EQ(w().texto_estado(), "IP agregada: 192.168.1.90");
  EXPECT_EQ(w().entrada_ip()->text(), "");
  EXPECT_EQ(w().etiqueta_fila("192.168.1.90"), "192.168.1.90  |  sin MAC  (guardado)");
  // The spaces around the address are gone from both the key and the "ip" value.
  EXPECT_EQ(registro_del_archivo()["192.168.1.90"], dispositivo("", "192.168.1.90", ""));

  // One it knows is keyed by its MAC.
  w().entrada_ip()->setText("192.168.1.91");
  pulsar("boton_agregar_ip");
  EXPECT_EQ(registro_del_archivo()["11:22:33:44:55:66"], dispositivo("", "192.168.1.91", "11:22:33:44:55:66"));

  // Left without name and channels, shown devices are removed at the next save.
  w().entrada_nombre("11:22:33:44:55:66")->setText("enchufe");
  pulsar("boton_guardar");
  util::json d = registro_del_archivo();
  EXPECT_FALSE(d.contains("192.168.1.90"));
  EXPECT_EQ(d["11:22:33:44:55:66"]["name"], "enchufe");
}

TEST_F(Conexiones, MostrarGuardadosYLoQueNoSeMuestraNoSeToca) {
  registro_en_archivo(dos_guardados());
  abrir();
  w().entrada_nombre(kMacLampara)->setText("");
  w().entrada_canales(kMacLampara)->setText("");
  // The rows are hidden before saving, so the emptied fields do not count as a request to delete
  // the lamp.
  w().casilla_guardados()->setChecked(false);
  EXPECT_TRUE(w().filas().empty());
  pulsar("boton_guardar");
  // Hidden entries are left as they are.
  EXPECT_EQ(registro_del_archivo(), dos_guardados());
  // Shown again, the texts typed before are still there; saving now removes it.
  w().casilla_guardados()->setChecked(true);
  // Typed texts are kept while their row is hidden, rather than being read again from the
  // registry, which still has the old name.
  EXPECT_EQ(w().entrada_nombre(kMacLampara)->text(), "");
  pulsar("boton_guardar");
  util::json d = registro_del_archivo();
  EXPECT_FALSE(d.contains(kMacLampara));
  EXPECT_TRUE(d.contains("192.168.1.60"));
}

TEST_F(Conexiones, CerrarGuardaYAvisa) {
  registro_en_archivo(dos_guardados());
  int cerrada = 0;
  abrir([&] { ++cerrada; });
  w().entrada_nombre("192.168.1.60")->setText("ventilador grande");
  // Closed here and not left to TearDown, because the callback refers to `cerrada`, which ends
  // with the test body.
  cerrar();
  EXPECT_EQ(cerrada, 1);
  EXPECT_EQ(registro_del_archivo()["192.168.1.60"]["name"], "ventilador grande");
  EXPECT_TRUE(esperar_que(puerto_libre, 30));
}

TEST_F(Conexiones, LosAnunciosNombranSoloDispositivosSinNombre) {
  util::json d = util::json::object();
  d["AA:BB:CC:DD:EE:FF"] = dispositivo("mi lámpara", "192.168.1.10", "AA:BB:CC:DD:EE:FF");
  registro_en_archivo(d);
  abrir();

  // A device the user named keeps its name; its address follows the announce.
  ASSERT_TRUE(anunciar_hasta("kelo-announce|192.168.1.50|Lampara sala|AA:BB:CC:DD:EE:FF",
                             "Anuncio recibido: Lampara sala (192.168.1.50)"));
  // The file is read without waiting: once the status shows the announce, the registry has already
  // been saved.
  util::json r = registro_del_archivo();
  EXPECT_EQ(r["AA:BB:CC:DD:EE:FF"]["name"], "mi lámpara");
  EXPECT_EQ(r["AA:BB:CC:DD:EE:FF"]["ip"], "192.168.1.50");

  // A new one takes the announced name, with its MAC as sent.
  ASSERT_TRUE(anunciar_hasta("  kelo-announce| 192.168.1.51 | Enchufe cocina |11:AA:22:BB:33:CC|extra\n",
                             "Anuncio recibido: Enchufe cocina (192.168.1.51)"));
  r = registro_del_archivo();
  // Comparing the whole entry shows that spaces around the fields are trimmed, the fifth field is
  // ignored and no channels are added.
  EXPECT_EQ(r["11:AA:22:BB:33:CC"], dispositivo("Enchufe cocina", "192.168.1.51", "11:AA:22:BB:33:CC"));
  EXPECT_EQ(w().etiqueta_fila("11:AA:22:BB:33:CC"), "192.168.1.51  |  11:AA:22:BB:33:CC  (guardado)");
  EXPECT_EQ(w().entrada_nombre("11:AA:22:BB:33:CC")->text(), "Enchufe cocina");

  // Not announces: ignored.
  for (const char* malo : {"kelo-announce|192.168.1.52", "kelo-announce|999.1.1.1|x", "hola|192.168.1.53|x"})
    anunciar(malo);
  // An announce without a name.
  ASSERT_TRUE(
      anunciar_hasta("kelo-announce|192.168.1.54||22:22:22:22:22:22", "Anuncio recibido: dispositivo (192.168.1.54)"));
  // The malformed datagrams were sent before the nameless one, so when that one is shown they have
  // had their turn.
  r = registro_del_archivo();
  // The lamp, the socket and the nameless device: none of the malformed ones left an entry.
  EXPECT_EQ(r.size(), 3u);
  // "dispositivo" is only the wording of the status line; the stored name stays empty.
  EXPECT_EQ(r["22:22:22:22:22:22"]["name"], "");
}

TEST_F(Conexiones, UnAnuncioQueNombraUnDispositivoListadoSobreviveAlGuardar) {
  tabla_arp("192.168.1.70 dev wlan0 lladdr 33:33:33:33:33:33 REACHABLE\n");
  abrir();
  escanear();
  // The empty field is the point of the case: closing saves the fields, so a name put only in the
  // registry would be overwritten by this blank one.
  ASSERT_EQ(w().entrada_nombre("33:33:33:33:33:33")->text(), "");
  ASSERT_TRUE(anunciar_hasta("kelo-announce|192.168.1.70|Bomba agua|33:33:33:33:33:33",
                             "Anuncio recibido: Bomba agua (192.168.1.70)"));
  // The announce therefore fills the field too, and the save on close writes the same name back.
  EXPECT_EQ(w().entrada_nombre("33:33:33:33:33:33")->text(), "Bomba agua");
  cerrar();
  EXPECT_EQ(registro_del_archivo()["33:33:33:33:33:33"]["name"], "Bomba agua");
}

TEST_F(Conexiones, QuitarEscucharParaElOyenteYPonerloLoVuelveAArrancar) {
  abrir();
  ASSERT_TRUE(
      anunciar_hasta("kelo-announce|192.168.1.61|uno|44:44:44:44:44:01", "Anuncio recibido: uno (192.168.1.61)"));
  w().casilla_escuchar()->setChecked(false);
  EXPECT_FALSE(w().escuchando());
  // The thread notices within half a second and lets the port go.
  EXPECT_TRUE(esperar_que(puerto_libre, 30));
  // With no socket bound to the port the datagram is lost, not queued for the listener started
  // later.
  anunciar("kelo-announce|192.168.1.62|dos|44:44:44:44:44:02");
  // The predicate never holds, so this just runs the event loop for 0.3 s, time enough for an
  // unwanted announce to show its effect.
  esperar_que([] { return false; }, 0.3);
  EXPECT_FALSE(registro_del_archivo().contains("44:44:44:44:44:02"));

  w().casilla_escuchar()->setChecked(true);
  EXPECT_EQ(w().texto_estado(), "Escuchando anuncios KELO...");
  EXPECT_TRUE(
      anunciar_hasta("kelo-announce|192.168.1.63|tres|44:44:44:44:44:03", "Anuncio recibido: tres (192.168.1.63)"));
}

TEST_F(Conexiones, PuertoOcupado) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ConexionesWindow::kPuertoAnuncios);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port is taken before the window opens and without any sharing option, so the window's own
  // bind fails.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  abrir();
  // The failure is reported after the window has opened, so the text is waited for instead of read
  // at once.
  EXPECT_TRUE(esperar_que([&] { return w().texto_estado() == "No pude abrir el puerto UDP 30303."; }));
  ::close(fd);
  // The rest of the window works.
  w().entrada_ip()->setText("192.168.1.99");
  pulsar("boton_agregar_ip");
  EXPECT_EQ(w().texto_estado(), "IP agregada: 192.168.1.99");
}

TEST_F(Conexiones, LaVentanaPrincipalAbreUnaSolaYSuBotonMqtt) {
  // An empty port list makes the main window independent of the ports of the machine running the
  // test.
  fijar_listador_puertos([] { return std::vector<PuertoListado>{}; });
  auto principal = std::make_unique<KeloMiniWindow>(core::ui_input_queue, core::ui_port_queue, "", false);
  principal->show();
  entregar();
  QTest::mouseClick(principal->findChild<QPushButton*>("boton_conexiones"), Qt::LeftButton);
  // The cast gives null for a window of another class, so the next check covers both existence and
  // type.
  auto* c = qobject_cast<ConexionesWindow*>(principal->ventana_conexiones());
  ASSERT_NE(c, nullptr);
  // Opening again must reuse the window: same pointer, and still one child of that class.
  principal->_open_conexiones_window();
  EXPECT_EQ(principal->ventana_conexiones(), c);
  EXPECT_EQ(principal->findChildren<ConexionesWindow*>().size(), 1);

  auto* mqtt = c->findChild<QPushButton*>("boton_mqtt");
  // Enabled here because the main window passes an MQTT action, unlike abrir() with its default
  // arguments.
  ASSERT_TRUE(mqtt->isEnabled());
  QTest::mouseClick(mqtt, Qt::LeftButton);
  EXPECT_NE(qobject_cast<VentanaMqtt*>(principal->ventana_mqtt()), nullptr);

  c->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Once the closed window is deleted the main window no longer refers to it.
  EXPECT_EQ(principal->ventana_conexiones(), nullptr);
  principal.reset();
  // The lister is reset after the main window is gone, so that window never runs with the default
  // one.
  fijar_listador_puertos({});
}

}  // namespace
}  // namespace kelo::window
