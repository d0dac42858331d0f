// The real binary with and without a desktop: on a private Xvfb server it shows its
// window (checked on a screenshot) and takes F9 from anywhere on the desktop; without a
// display it says so and still answers over MQTT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/carpeta_temporal.h"
#include "support/prueba_e2e.h"
#include "unit/window/xvfb.h"

// Xlib last: its macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using kelo::test::OpcionesKelo;
using kelo::test::ProcesoKelo;
using kelo::util::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs a program with DISPLAY set and returns what it printed (stdout).
std::string salida_de(const std::string& display, const std::string& orden) {
  std::string cmd = "DISPLAY=" + display + " " + orden + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// What a window manager's close box does: WM_DELETE_WINDOW sent to the window.
bool pedir_cierre(const std::string& display, unsigned long ventana) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = ventana;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, ventana, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// The text of the PRIMARY selection (what a mouse selection holds on X11), or absent
// when nobody owns it or its owner does not answer within the time.
std::optional<std::string> seleccion_primaria(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom prop = XInternAtom(d, "KELO_PRUEBA_SELECCION", False);
  XConvertSelection(d, XA_PRIMARY, utf8, prop, w, CurrentTime);
  XFlush(d);
  std::optional<std::string> out;
  XEvent ev{};
  bool llegado = false;
  auto fin = std::chrono::steady_clock::now() + 10s;
  while (!llegado && std::chrono::steady_clock::now() < fin) {
    llegado = XCheckTypedWindowEvent(d, w, SelectionNotify, &ev);
    if (!llegado) std::this_thread::sleep_for(20ms);
  }
  if (llegado && ev.xselection.property != 0) {
    Atom tipo;
    int formato;
    unsigned long n, resto;
    unsigned char* datos = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, AnyPropertyType, &tipo, &formato, &n, &resto, &datos) ==
            Success &&
        datos) {
      out = std::string(reinterpret_cast<char*>(datos), n);
      XFree(datos);
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return out;
}

// A microphone for the child process: an ALSA configuration whose capture device reads
// a FIFO that this test feeds in real time with a loud tone, so that a recording lasts
// until something ends it.
class MicrofonoEnVivo {
 public:
  explicit MicrofonoEnVivo(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    fifo_ = dir_ / "microfono.fifo";
    ::mkfifo(fifo_.c_str(), 0600);
    config_ = dir_ / "asound.conf";
    std::ofstream(config_)
        << "pcm.!default { type asym playback.pcm \"salida\" capture.pcm \"microfono\" }\n"
           "pcm.salida { type plug slave { pcm \"salida_archivo\" format S16_LE rate 24000 channels 1 } }\n"
           "pcm.salida_archivo { type file slave.pcm { type null } file \""
        << (dir_ / "salida.raw").string()
        << "\" format \"raw\" }\n"
           "pcm.microfono { type plug slave { pcm \"microfono_archivo\" format FLOAT_LE rate 16000 channels 1 } }\n"
           "pcm.microfono_archivo { type file slave.pcm { type null } file \"/dev/null\" infile \""
        << fifo_.string()
        << "\" format \"raw\" }\n"
           "ctl.!default { type null }\n";
    ::signal(SIGPIPE, SIG_IGN);
    hilo_ = std::thread([this] { alimentar(); });
  }
  ~MicrofonoEnVivo() {
    fin_ = true;
    // Unblocks an open() still waiting for a reader.
    int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    hilo_.join();
    if (fd >= 0) ::close(fd);
  }
  const fs::path& config() const { return config_; }

 private:
  void alimentar() {
    // 0.1 s of a 440 Hz tone at half scale, 16 kHz mono float.
    std::vector<float> trozo(1600);
    for (size_t i = 0; i < trozo.size(); ++i) trozo[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / 16000.0);
    while (!fin_) {
      int fd = ::open(fifo_.c_str(), O_WRONLY);
      if (fd < 0) continue;
      while (!fin_) {
        ssize_t n = ::write(fd, trozo.data(), trozo.size() * sizeof(float));
        if (n < 0) break;  // the reader went away: wait for the next one
        std::this_thread::sleep_for(100ms);
      }
      ::close(fd);
    }
  }
  fs::path dir_, fifo_, config_;
  std::atomic<bool> fin_{false};
  std::thread hilo_;
};

// The broker, the OpenAI fake and MQTT under "kelo/casa".
class VentanaE2E : public kelo::test::PruebaE2E {
 protected:
  // A status published exactly as {"state": <estado>, "detail": ""}.
  bool esperar_estado_exacto(const std::string& estado, std::chrono::milliseconds t = 10s) {
    return mensaje(
               "status", [&](const std::string& p) { return p == R"({"state": ")" + estado + R"(", "detail": ""})"; },
               t)
        .has_value();
  }
};

TEST_F(VentanaE2E, SinPantallaLoDiceYAtiendePorMqtt) {
  ai_.push_chat("Son las diez y cuarto.");
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(
      kelo.esperar_linea("ℹ️ Ventana de texto desactivada: no hay un escritorio gráfico disponible (DISPLAY)."))
      << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("ℹ️ Hotkeys globales desactivadas: no hay un escritorio X11 donde registrarlas."))
      << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado")) << kelo.salida();

  EXPECT_EQ(pedir(kelo, "dime una frase", 15s), "Son las diez y cuarto.");
  EXPECT_TRUE(esperar_estado_exacto("inactivo"));
  EXPECT_TRUE(kelo.vivo());
}

class VentanaXvfbE2E : public VentanaE2E {
 protected:
  void SetUp() override {
    if (!kelo::util::buscar_en_path("xdotool") || xvfb_.display().empty()) GTEST_SKIP() << "sin Xvfb o xdotool";
    PruebaE2E::SetUp();
  }
  OpcionesKelo opciones_con_pantalla() {
    OpcionesKelo op = opciones();
    op.sin_display = false;
    op.entorno["DISPLAY"] = xvfb_.display();
    op.entorno["QT_QPA_PLATFORM"] = "xcb";
    return op;
  }
  // The id of the mapped window titled "KELO", or empty.
  std::string ventana_kelo(double segundos = 15) {
    auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(segundos * 1000));
    while (std::chrono::steady_clock::now() < fin) {
      std::string id = salida_de(xvfb_.display(), "xdotool search --onlyvisible --name '^KELO$'");
      if (!id.empty()) return id.substr(0, id.find('\n'));
      std::this_thread::sleep_for(200ms);
    }
    return "";
  }
  void tecla(const char* t) { ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"xdotool", "key", t}), 0); }

  kelo::test::ServidorXvfb xvfb_;
};

TEST_F(VentanaXvfbE2E, MuestraLaVentanaComoSeEspera) {
  ProcesoKelo kelo(opciones_con_pantalla());
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("⌨️ Hotkeys globales activas (X11): F8 documentos, F9 general.")) << kelo.salida();
  std::string id = ventana_kelo();
  ASSERT_FALSE(id.empty()) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado")) << kelo.salida();
  std::this_thread::sleep_for(1s);

  // The screenshot is kept in the build tree for a person to look at.
  const fs::path png = fs::path(KELO_BINARY_DIR) / "tests" / "e2e" / "window" / "ventana_kelo.png";
  fs::create_directories(png.parent_path());
  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"import", "-window", id, png.string()}), 0);
  QImage img(QString::fromStdString(png.string()));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(1040, 680));

  auto contar = [&](const char* color) {
    const QRgb c = QColor::fromString(QString::fromLatin1(color)).rgb() & 0xffffff;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xffffff) == c;
    return n;
  };
  // The light bar: 18 segments of 24 x 20; while idle one head (glow) and one tail (base)
  // light up and the other 16 are dark.
  EXPECT_EQ(contar("#9bc1ff"), 24 * 20);
  EXPECT_EQ(contar("#2a2a2a"), 16 * 24 * 20);
  // The grey "inactivo" disc of radius 18.
  int disco = 0;
  for (int y = -24; y < 24; ++y)
    for (int x = -24; x < 24; ++x) disco += x * x + y * y <= 18 * 18;
  EXPECT_EQ(contar("#9a9a9a"), disco);
  // Dark window, answer box and entry in the input colour, blue buttons and title.
  EXPECT_EQ(QColor(img.pixel(1036, 300)).name(), "#1e1f22");
  EXPECT_EQ(QColor(img.pixel(520, 400)).name(), "#2b2f36");
  EXPECT_GT(contar("#2d7ff9"), 20000);
  EXPECT_GT(contar("#1e1f22"), 60000);

  // The close box only minimises: the window is not destroyed and the assistant keeps
  // running and answering.
  ASSERT_TRUE(pedir_cierre(xvfb_.display(), std::stoul(id)));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(kelo.vivo());
  EXPECT_NE(salida_de(xvfb_.display(), "xdotool getwindowname " + id), "");
  ai_.push_chat("Sigo aquí.");
  EXPECT_EQ(pedir(kelo, "cuéntame un chiste corto", 15s), "Sigo aquí.");
}

// The filled rectangles of the button colour (the buttons), by their bounding boxes; the
// title's letters and the light bar's segments are of other sizes and left out.
std::vector<QRect> botones_en(const QImage& img) {
  const QRgb azul = QColor::fromString(QStringLiteral("#2d7ff9")).rgb() & 0xffffff;
  const int w = img.width(), h = img.height();
  std::vector<char> visto(static_cast<size_t>(w) * h, 0);
  std::vector<QRect> out;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (visto[y0 * w + x0] || (img.pixel(x0, y0) & 0xffffff) != azul) continue;
      QRect caja(x0, y0, 1, 1);
      std::vector<std::pair<int, int>> pila{{x0, y0}};
      visto[y0 * w + x0] = 1;
      while (!pila.empty()) {
        auto [x, y] = pila.back();
        pila.pop_back();
        caja = caja.united(QRect(x, y, 1, 1));
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || visto[ny * w + nx]) continue;
          if ((img.pixel(nx, ny) & 0xffffff) != azul) continue;
          visto[ny * w + nx] = 1;
          pila.emplace_back(nx, ny);
        }
      }
      if (caja.height() >= 20 && caja.height() <= 45 && caja.width() >= 50) out.push_back(caja);
    }
  return out;
}

int contar_color(const QImage& img, const char* color) {
  const QRgb c = QColor::fromString(QString::fromLatin1(color)).rgb() & 0xffffff;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xffffff) == c;
  return n;
}

// The window can be made as small as 880 by 560: the light bar moves under the title,
// and every button, the bar, the status icon and the framed text entry stay whole.
TEST_F(VentanaXvfbE2E, SeReduceA880x560ConTodosLosControlesALaVista) {
  ProcesoKelo kelo(opciones_con_pantalla());
  ASSERT_TRUE(arrancar(kelo));
  std::string id = ventana_kelo();
  ASSERT_FALSE(id.empty()) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado")) << kelo.salida();
  const fs::path dir = fs::path(KELO_BINARY_DIR) / "tests" / "e2e" / "window";
  fs::create_directories(dir);
  auto captura = [&](const std::string& nombre) {
    const fs::path png = dir / nombre;
    EXPECT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"import", "-window", id, png.string()}), 0);
    return QImage(QString::fromStdString(png.string()));
  };
  int disco = 0;
  for (int y = -24; y < 24; ++y)
    for (int x = -24; x < 24; ++x) disco += x * x + y * y <= 18 * 18;
  // The whole light bar (one head, one tail, 16 dark segments) and the status icon.
  auto completa = [&](const QImage& img) {
    return contar_color(img, "#9bc1ff") == 24 * 20 && contar_color(img, "#2a2a2a") == 16 * 24 * 20 &&
           contar_color(img, "#9a9a9a") == disco;
  };

  QImage grande;
  for (int i = 0; i < 50 && !(grande.size() == QSize(1040, 680) && completa(grande)); ++i)
    grande = captura("ventana_kelo_1040x680.png");
  ASSERT_EQ(grande.size(), QSize(1040, 680));
  ASSERT_TRUE(completa(grande));
  std::vector<QRect> antes = botones_en(grande);
  // three at the top, two by the port chooser, four for the folders and the log, four at the bottom
  ASSERT_EQ(antes.size(), 13u);

  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"xdotool", "windowsize", id, "880", "560"}), 0);
  QImage chica;
  for (int i = 0; i < 50 && !(chica.size() == QSize(880, 560) && completa(chica)); ++i)
    chica = captura("ventana_kelo_880x560.png");
  ASSERT_EQ(chica.size(), QSize(880, 560));
  EXPECT_TRUE(completa(chica));
  std::vector<QRect> despues = botones_en(chica);
  ASSERT_EQ(despues.size(), 13u);
  auto tamanos = [](const std::vector<QRect>& v) {
    std::vector<std::pair<int, int>> t;
    for (const auto& r : v) t.emplace_back(r.width(), r.height());
    std::sort(t.begin(), t.end());
    return t;
  };
  EXPECT_EQ(tamanos(despues), tamanos(antes));  // none squeezed or covered
  // The light bar lies entirely left of the buttons at the top right.
  int bar_derecha = 0;
  const QRgb oscuro = QColor::fromString(QStringLiteral("#2a2a2a")).rgb() & 0xffffff;
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < chica.width(); ++x)
      if ((chica.pixel(x, y) & 0xffffff) == oscuro) bar_derecha = std::max(bar_derecha, x);
  for (const auto& r : despues) {
    if (r.top() < 140) {
      EXPECT_GT(r.left(), bar_derecha);
    }
  }
  // The text entry's border: a line of its colour across nearly the whole width.
  int linea_mas_larga = 0;
  const QRgb borde = QColor::fromString(QStringLiteral("#5b6170")).rgb() & 0xffffff;
  for (int y = 0; y < chica.height(); ++y) {
    int n = 0;
    for (int x = 0; x < chica.width(); ++x) n += (chica.pixel(x, y) & 0xffffff) == borde;
    linea_mas_larga = std::max(linea_mas_larga, n);
  }
  EXPECT_GT(linea_mas_larga, 800);
}

TEST_F(VentanaXvfbE2E, F9EnReposoEmpiezaUnTurnoDeEscuchaYOtraVezTerminaLaGrabacion) {
  kelo::test::CarpetaTemporal carpeta_mic("kelo-mic");
  MicrofonoEnVivo mic(carpeta_mic.ruta());
  OpcionesKelo op = opciones_con_pantalla();
  op.entorno["ALSA_CONFIG_PATH"] = mic.config().string();
  ai_.push_transcription("");
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("⌨️ Hotkeys globales activas (X11): F8 documentos, F9 general.")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado")) << kelo.salida();
  mqtt().clear();

  tecla("F9");
  ASSERT_TRUE(esperar_estado_exacto("escuchando")) << kelo.salida();

  // The tone keeps the recording going; a second press ends it.
  ASSERT_FALSE(esperar_estado_exacto("sin_mic", 1500ms)) << kelo.salida();
  EXPECT_FALSE(esperar_estado_exacto("pensando", 10ms));
  tecla("F9");
  ASSERT_TRUE(esperar_estado_exacto("pensando", 10s)) << kelo.salida();
  // The status may come in before the console line has been read.
  ASSERT_TRUE(kelo.esperar_linea("🛑 Grabación detenida manualmente por botón.", 10)) << kelo.salida();
  EXPECT_EQ(kelo.contar("🛑 Grabación detenida manualmente por botón."), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("🤫 Silencio detectado"), 0u) << kelo.salida();
  auto seq = estados();
  auto esc = std::find(seq.begin(), seq.end(), "escuchando");
  auto pen = std::find(seq.begin(), seq.end(), "pensando");
  EXPECT_LT(esc, pen);
  // The recording held what the microphone heard until the press, far from the 20 s cap.
  std::ifstream wav(kelo.base_dir() / "kelo_input.wav", std::ios::binary | std::ios::ate);
  ASSERT_TRUE(wav.good());
  const double segundos = (static_cast<double>(wav.tellg()) - 44) / (16000 * 2);
  EXPECT_GT(segundos, 0.5);
  EXPECT_LT(segundos, 12.0);
}

// A spoken question about the documents (F8): the window shows what was heard above the
// answer and the files the answer used under it (read back by selecting the answer box
// with the mouse), and the transcription goes out on MQTT.
TEST_F(VentanaXvfbE2E, TrasUnTurnoHabladoLaVentanaMuestraLoOidoYLasFuentes) {
  kelo::test::CarpetaTemporal carpeta_mic("kelo-mic");
  MicrofonoEnVivo mic(carpeta_mic.ruta());
  OpcionesKelo op = opciones_con_pantalla();
  op.entorno["ALSA_CONFIG_PATH"] = mic.config().string();
  op.preparar = [](const fs::path& base) {
    fs::create_directories(base / "documentos");
    std::ofstream(base / "documentos" / "contrato.txt") << "El contrato de mantenimiento vence el 31 de marzo.\n";
  };
  ai_.push_transcription("¿cuándo vence el contrato?");
  ai_.push_chat("El contrato vence el 31 de marzo.");
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("⌨️ Hotkeys globales activas (X11): F8 documentos, F9 general.")) << kelo.salida();
  std::string id = ventana_kelo();
  ASSERT_FALSE(id.empty()) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado", 60)) << kelo.salida();
  mqtt().clear();

  tecla("F8");
  ASSERT_TRUE(esperar_estado_exacto("escuchando")) << kelo.salida();
  tecla("F8");  // the tone never falls silent: the second press ends the recording
  auto oido = mensaje(
      "transcript", [](const std::string&) { return true; }, 30s);
  ASSERT_TRUE(oido) << kelo.salida();
  EXPECT_EQ(oido->payload, "¿cuándo vence el contrato?");
  auto r = respuesta([](const std::string& p) { return p.find("Has dicho") == std::string::npos; }, 30s);
  ASSERT_TRUE(r) << kelo.salida();
  EXPECT_EQ(r->payload, "El contrato vence el 31 de marzo.");  // the published answer is the answer alone
  ASSERT_TRUE(esperar_estado_exacto("inactivo", 30s)) << kelo.salida();

  // Where the answer box is: the first run of its colour down the middle of the window.
  const fs::path png = fs::path(::testing::TempDir()) / ("kelo-dicho-" + std::to_string(::getpid()) + ".png");
  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"import", "-window", id, png.string()}), 0);
  QImage img(QString::fromStdString(png.string()));
  fs::remove(png);
  ASSERT_FALSE(img.isNull());
  const QRgb caja = QColor::fromString(QStringLiteral("#2b2f36")).rgb() & 0xffffff;
  const int xm = img.width() / 2;
  int y0 = -1, y1 = -1;
  for (int y = 80; y < img.height(); ++y) {
    const bool dentro = (img.pixel(xm, y) & 0xffffff) == caja;
    if (dentro && y0 < 0) y0 = y;
    if (!dentro && y0 >= 0 && y - y0 > 40) {
      y1 = y - 1;
      break;
    }
  }
  ASSERT_GT(y0, 0);
  ASSERT_GT(y1, y0);
  // A drag from the first character to below the last line selects the whole text.
  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(
                xvfb_.display(), {"xdotool", "mousemove", "--window", id, "14", std::to_string(y0 + 6), "mousedown",
                                  "1", "sleep", "0.2", "mousemove", "--window", id, std::to_string(img.width() - 14),
                                  std::to_string(y1 - 3), "sleep", "0.2", "mouseup", "1"}),
            0);
  std::optional<std::string> texto;
  for (int intento = 0; intento < 50 && !(texto && texto->find("Fuentes") != std::string::npos); ++intento) {
    texto = seleccion_primaria(xvfb_.display());
    if (!texto) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(texto) << kelo.salida();
  EXPECT_EQ(*texto,
            "Has dicho: ¿cuándo vence el contrato?\n\nEl contrato vence el 31 de marzo.\n\nFuentes: contrato.txt");
}

TEST_F(VentanaXvfbE2E, F9ConTextoEnLaVentanaActivaEnviaElTexto) {
  ai_.push_chat("Hola, aquí estoy.");
  ProcesoKelo kelo(opciones_con_pantalla());
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("⌨️ Hotkeys globales activas (X11): F8 documentos, F9 general.")) << kelo.salida();
  std::string id = ventana_kelo();
  ASSERT_FALSE(id.empty()) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado")) << kelo.salida();
  mqtt().clear();

  // The user types in the window and presses F9 there: the text goes as a general
  // question instead of opening the microphone.
  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"xdotool", "windowfocus", id}), 0);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"xdotool", "type", "--delay", "20", "hola kelo"}), 0);
  std::this_thread::sleep_for(300ms);
  tecla("F9");
  auto r = respuesta([](const std::string&) { return true; }, 15s);
  ASSERT_TRUE(r) << kelo.salida();
  EXPECT_EQ(r->payload, "Hola, aquí estoy.");
  auto seq = estados();
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "escuchando"), 0);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "pensando"), 1);
}

TEST_F(VentanaXvfbE2E, CerrarKeloTerminaConLaSalidaEnUnArchivoYLaConsolaComoEntrada) {
  // As "./kelo > kelo.log" in a terminal: the output goes to a file, the Enter-key reader
  // waits on the terminal, F8 and F9 are grabbed.
  const fs::path registro = fs::path(::testing::TempDir()) / ("kelo-cerrar-" + std::to_string(::getpid()) + ".log");
  auto leer_registro = [&] {
    std::ifstream f(registro, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  auto esperar_en_registro = [&](const std::string& texto) {
    auto fin = std::chrono::steady_clock::now() + 60s;
    while (leer_registro().find(texto) == std::string::npos) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  };
  OpcionesKelo op = opciones_con_pantalla();
  op.salida_archivo = registro;
  op.entrada_terminal = true;
  ProcesoKelo kelo(op);
  kelo.iniciar();
  ASSERT_TRUE(esperar_en_registro("⌨️ Hotkeys globales activas (X11): F8 documentos, F9 general."))
      << leer_registro();
  ASSERT_TRUE(esperar_en_registro("Pulsa ENTER para hablar con KELO por micrófono...")) << leer_registro();
  std::string id = ventana_kelo();
  ASSERT_FALSE(id.empty()) << leer_registro();

  // "Cerrar KELO" is the right-most blue button of the bottom row: found on a screenshot.
  const fs::path png = registro.string() + ".png";
  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(), {"import", "-window", id, png.string()}), 0);
  QImage img(QString::fromStdString(png.string()));
  fs::remove(png);
  ASSERT_FALSE(img.isNull());
  const QRgb azul = QColor::fromString(QStringLiteral("#2d7ff9")).rgb() & 0xffffff;
  int x0 = img.width(), x1 = -1, y0 = img.height(), y1 = -1;
  for (int y = img.height() - 60; y < img.height(); ++y)
    for (int x = img.width() / 2; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xffffff) == azul) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  ASSERT_GE(x1, 0) << "no button in the bottom row";
  ASSERT_EQ(kelo::test::ejecutar_en_pantalla(xvfb_.display(),
                                             {"xdotool", "mousemove", "--window", id, std::to_string((x0 + x1) / 2),
                                              std::to_string((y0 + y1) / 2), "click", "1"}),
            0);

  auto codigo = kelo.esperar_salida(30);
  ASSERT_TRUE(codigo) << "the program is still running\n" << leer_registro();
  EXPECT_EQ(*codigo, 0) << leer_registro();
  EXPECT_NE(leer_registro().find("🛑 Cerrando KELO..."), std::string::npos) << leer_registro();
  fs::remove(registro);
}

}  // namespace
