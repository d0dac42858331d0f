// Fetching the description, downloading and the flow up to the hand-over, against a
// fake web site on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelo/core/capacidades/ventana.h"
#include "kelo/update/actualizacion.h"
#include "support/archivos.h"
#include "support/estado_global.h"
#include "support/proceso_kelo.h"
#include "util/log.h"
#include "util/regex.h"

namespace kelo::update {
namespace {
namespace fs = std::filesystem;

using test::leer;

// Builds the fake executable once and lends it to the server handlers and the tests by reference.
// Its 3145745 bytes exceed the 1 MiB limit used in one redirect case and are not a multiple of the
// 65536-byte pieces, so the last piece is a short one of 17.
const std::string& ejecutable_nuevo() {
  static const std::string s = [] {
    std::string x(3 * 1024 * 1024 + 17, '\0');
    // The pattern starts 3, 10, 17 and repeats every 253 bytes. That does not divide 65536, so a
    // piece that is lost, doubled or out of order changes the content and is noticed.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>((i * 7 + 3) % 253);
    return x;
  }();
  return s;
}
// sha256 of ejecutable_nuevo(), computed by the test with sha256sum.
std::string digest_nuevo(const fs::path& dir) {
  fs::path p = dir / "referencia.bin";
  // The unnamed stream is destroyed at the end of this statement, so the file is written out and
  // closed before sha256sum opens it.
  std::ofstream(p, std::ios::binary) << ejecutable_nuevo();
  FILE* f = ::popen(("sha256sum '" + p.string() + "'").c_str(), "r");
  char buf[65] = {0};
  // sha256sum prints 64 hexadecimal digits followed by the file name; reading 64 characters keeps
  // just the digest.
  size_t n = std::fread(buf, 1, 64, f);
  ::pclose(f);
  fs::remove(p);
  return std::string(buf, n);
}

// Runs a real HTTP server on its own thread and points the updater at it through environment
// variables. Handlers run on the server's threads, so whatever they share with a test is locked or
// atomic.
class SitioFalso : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.Get("/kelo/version.json", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> lk(m_);
      r.status = estado_descripcion_;
      r.set_content(descripcion_, "application/json");
    });
    srv_.Get(R"(/descargas/(.*))", [this](const httplib::Request& q, httplib::Response& r) {
      // Counted before the name is looked at, so a request answered with 404 is a download attempt
      // as well.
      ++descargas_;
      if (q.matches[1] == "falta") {
        r.status = 404;
        r.set_content("no está", "text/plain");
        return;
      }
      r.set_content(ejecutable_nuevo(), "application/octet-stream");
    });
    // /saltos/N answers with a redirect to /saltos/N-1; /saltos/0 to the executable.
    srv_.Get(R"(/saltos/(\d+))", [this](const httplib::Request& q, httplib::Response& r) {
      int n = std::stoi(q.matches[1]);
      // Counting down makes the number of hops known: /saltos/2 goes to 1, then 0, then the
      // executable, which is three redirects.
      r.set_redirect(n == 0 ? "/descargas/kelo-nuevo" : "/saltos/" + std::to_string(n - 1), 302);
    });
    srv_.Get("/a-otro-sitio", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("http://localhost:" + std::to_string(port_) + "/descargas/kelo-nuevo", 301);
    });
    // Announces far more than any executable; the bytes come only when asked for.
    srv_.Get("/enorme", [this](const httplib::Request&, httplib::Response& r) {
      ++descargas_;
      r.set_content_provider(MAX_BYTES_UPDATE + 1, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               static const std::string trozo(65536, 'x');
                               // The piece is static, so it outlives the call. A failed write is
                               // returned to the server, which ends the transfer when the client
                               // hangs up.
                               return sink.write(trozo.data(), trozo.size());
                             });
    });
    // The executable in pieces, with no length announced.
    srv_.Get("/sin-longitud", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream", [](size_t desde, httplib::DataSink& sink) {
        const std::string& x = ejecutable_nuevo();
        // desde is how much has been sent so far. Once it reaches the end, done() closes the
        // chunked body; without it the client would keep waiting for more.
        if (desde >= x.size()) {
          sink.done();
          return true;
        }
        return sink.write(x.data() + desde, std::min<size_t>(65536, x.size() - desde));
      });
    });
    // Binding comes before the thread starts, so the port chosen by the system is known for the
    // addresses built below.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() has no effect until the loop runs: wait for it, so TearDown cannot hang.
    for (int i = 0; i < 500 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    ::setenv("KELO_UPDATE_URL", (base_ + "/kelo/version.json").c_str(), 1);
    ::setenv("TMPDIR", carpeta_.ruta().c_str(), 1);
    ::unsetenv("KELO_UPDATE_CONSOLE");
    // The updater's folder lies under TMPDIR, which now points to this test's own folder, so
    // nothing is written to the real temporary folder.
    updates_ = carpeta_.ruta() / "kelo_updates";
  }
  void TearDown() override {
    // listen_after_bind returns only once the server is stopped, so joining first would wait
    // forever.
    srv_.stop();
    hilo_.join();
    ::unsetenv("KELO_UPDATE_URL");
    ::unsetenv("TMPDIR");
  }
  // Sets the body and its status under one lock, so a request never gets the new text with the old
  // status.
  void servir(const std::string& descripcion, int estado = 200) {
    std::lock_guard<std::mutex> lk(m_);
    descripcion_ = descripcion;
    estado_descripcion_ = estado;
  }
  std::vector<std::string> consola() { return consola_.lineas(); }
  bool en_consola(const std::string& parte) { return consola_.contiene(parte); }

  test::EstadoGlobalGuardado estado_;  // the window double goes with the test
  test::Consola consola_;
  test::CarpetaTemporal carpeta_{"kelo-update-red"};
  httplib::Server srv_;
  std::thread hilo_;
  int port_ = 0;
  std::string base_;
  fs::path updates_;
  std::mutex m_;
  std::string descripcion_;
  int estado_descripcion_ = 200;
  // Raised by server threads and read or reset by the tests, hence atomic.
  std::atomic<int> descargas_{0};
};

TEST_F(SitioFalso, FetchGivesTheDescriptionOrAbsentWithTheReason) {
  struct Caso {
    std::string cuerpo;
    int estado;
    std::optional<InfoActualizacion> info;
    std::string linea;  // console line expected when absent
  };
  const std::string invalida = "⚠️ Respuesta de update invalida: faltan version o url.";
  const std::string rechazada = "⚠️ Dirección de actualización rechazada (se exige https o el mismo sitio que ";
  const std::string fallo = "⚠️ No se pudo consultar actualizaciones: ";
  // The first row checks that a leading byte order mark is skipped, spaces around the values are
  // trimmed and a null note reads as empty. A blank version together with a plain http address
  // gives the "faltan" message, so missing fields are checked before the address is judged. The
  // last row has a complete body, yet its status of 500 decides.
  const std::vector<Caso> casos = {
      {"\xEF\xBB\xBF{\"version\": \" 1.1 \", \"url\": \" https://h/k \", \"notes\": null}", 200,
       InfoActualizacion{"1.1", "https://h/k", "", ""}, ""},
      // a plain http address of another site: refused as such, not as a missing one
      {R"({"version": "1.1", "url": "http://h/k"})", 200, std::nullopt, rechazada},
      {R"({"version": "1.1", "url": ""})", 200, std::nullopt, invalida},
      {R"({"version": "  ", "url": "http://h/k"})", 200, std::nullopt, invalida},
      {R"({"url": "http://h/k", "sha256": "ab"})", 200, std::nullopt, invalida},
      {"<html>mantenimiento</html>", 200, std::nullopt, fallo},
      {R"(["1.1"])", 200, std::nullopt, fallo},
      {R"({"version": "1.1", "url": "http://h/k"})", 500, std::nullopt, fallo + "HTTP 500"},
  };
  for (const auto& c : casos) {
    // Clears the lines of the previous case, which could otherwise satisfy the check on this one.
    consola_.limpiar();
    servir(c.cuerpo, c.estado);
    EXPECT_EQ(_fetch_update_info(), c.info) << c.cuerpo;
    if (!c.info) {
      EXPECT_TRUE(en_consola(c.linea)) << c.cuerpo;
    }
  }
}

TEST_F(SitioFalso, FetchFromAClosedPortIsAbsent) {
  // A loopback port where nothing listens: bound once here, then closed.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the system picks a free one and getsockname tells which. Closing
  // the socket then leaves that port with nobody to answer.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  ::setenv("KELO_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/kelo/version.json").c_str(),
           1);
  EXPECT_EQ(_fetch_update_info(), std::nullopt);
  EXPECT_TRUE(en_consola("⚠️ No se pudo consultar actualizaciones: Couldn't connect"));
}

TEST_F(SitioFalso, DownloadStreamsIntoKeloUpdatesAndLogs) {
  fs::create_directories(updates_);
  // A file of the same name is already there, so the download has to replace it whole and not
  // append to it or refuse.
  std::ofstream(updates_ / "kelo-nuevo", std::ios::binary) << "una descarga anterior";
  // The query is part of the address but not of the file name: the result is expected at
  // "kelo-nuevo", while the log keeps the full address.
  const std::string url = base_ + "/descargas/kelo-nuevo?token=abc";
  auto ruta = _download_update(url, "1.1");
  ASSERT_TRUE(ruta);
  EXPECT_EQ(*ruta, updates_ / "kelo-nuevo");
  // Compared inside EXPECT_TRUE so that a failure does not print three megabytes twice.
  EXPECT_TRUE(leer(*ruta) == ejecutable_nuevo());
  EXPECT_EQ(fs::status(updates_).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  auto log = leer(updates_ / "update_debug.log");
  const std::string ts = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} )";
  // Anchored at both ends, so the log must hold these two lines and no others. The address and
  // paths are escaped because characters such as "?" and "." mean something else in a pattern.
  EXPECT_TRUE(util::re::search("^" + ts + "download_start url=" + util::re::escape(url) +
                                   " dest=" + util::re::escape(ruta->string()) + "\n" + ts +
                                   "download_ok dest=" + util::re::escape(ruta->string()) + "\n$",
                               log))
      << log;
}

TEST_F(SitioFalso, DownloadErrorsLeaveNoFile) {
  const std::string url = base_ + "/descargas/falta";
  EXPECT_EQ(_download_update(url, "1.1"), std::nullopt);
  // The 404 comes with a body of its own, which must not end up saved as if it were the
  // executable.
  EXPECT_FALSE(fs::exists(updates_ / "falta"));
  EXPECT_TRUE(en_consola("⚠️ No se pudo descargar la actualizacion: HTTP 404"));
  EXPECT_NE(leer(updates_ / "update_debug.log").find(" download_error url=" + url + " err=HTTP 404\n"),
            std::string::npos);
}

TEST_F(SitioFalso, SomeoneElsesFolderInTheTemporaryFolderIsNeverUsed) {
  // kelo_updates as a link to another folder (planted by another user of /tmp).
  fs::create_directories(carpeta_.ruta() / "otra");
  fs::create_directory_symlink(carpeta_.ruta() / "otra", updates_);
  EXPECT_EQ(_download_update(base_ + "/descargas/kelo-nuevo", "1.1"), std::nullopt);
  EXPECT_TRUE(en_consola("⚠️ Error guardando la actualizacion: "));
  EXPECT_TRUE(fs::is_empty(carpeta_.ruta() / "otra"));
  // The folder is checked before anything is requested: a refusal costs no download.
  EXPECT_EQ(descargas_, 0);
  _update_log("nada");  // never fails, writes nowhere
  EXPECT_TRUE(fs::is_empty(carpeta_.ruta() / "otra"));

  // Giving a folder to another owner needs root, so this part is skipped for ordinary users. The
  // link above covers the refusal for everyone.
  if (::geteuid() == 0) {  // a real folder owned by someone else
    fs::remove(updates_);
    fs::create_directories(updates_);
    ASSERT_EQ(::chown(updates_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(_carpeta_updates(), std::nullopt);
  }
}

// The executable comes over https, or from the site of the description itself.
TEST_F(SitioFalso, OnlyHttpsOrTheDescriptionsOwnSiteMayServeTheExecutable) {
  const std::string puerto = std::to_string(port_);
  // The neighbouring port, except at 65535, where adding one would leave the valid range.
  const std::string otro_puerto = std::to_string(port_ == 65535 ? 1024 : port_ + 1);
  // Over plain http the scheme, host and port must all match the description's address, with
  // letter case ignored in the first two. An address without a port means port 80, which is not
  // the server's. In the row with "@" the text before it is user information, so the real host is
  // the one after it.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"https://descargas.kelo.app/kelo-1.1", true},
      {"HTTPS://Descargas.Kelo.App/kelo", true},
      {"https://127.0.0.1:" + otro_puerto + "/kelo", true},
      {base_ + "/descargas/kelo", true},
      {"HTTP://127.0.0.1:" + puerto + "/descargas/kelo", true},
      {"http://127.0.0.1:" + otro_puerto + "/descargas/kelo", false},
      {"http://localhost:" + puerto + "/descargas/kelo", false},
      {"http://127.0.0.1/descargas/kelo", false},
      {"http://127.0.0.1:" + puerto + "@evil.example/kelo", false},
      {"http://kelo.app/kelo", false},
      {"ftp://127.0.0.1:" + puerto + "/kelo", false},
      {"file:///usr/bin/kelo", false},
      {"//127.0.0.1:" + puerto + "/kelo", false},
      {"kelo-1.1", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, permitida] : casos) EXPECT_EQ(_url_descarga_permitida(url), permitida) << url;

  // A description naming another site over plain http is refused, and so is the download.
  servir(R"({"version": "9.9", "url": "http://localhost:)" + puerto + R"(/descargas/kelo-nuevo"})");
  EXPECT_EQ(_fetch_update_info(), std::nullopt);
  EXPECT_TRUE(en_consola("⚠️ Dirección de actualización rechazada (se exige https o el mismo sitio que "));
  EXPECT_TRUE(en_consola("): http://localhost:" + puerto + "/descargas/kelo-nuevo"));
  // The refusal has its own message; reporting a missing field here would send the reader to the
  // wrong cause.
  EXPECT_FALSE(en_consola("faltan version o url"));
  // The same refusal is expected from the download below, so the earlier line must be gone for
  // that check to mean anything.
  consola_.limpiar();
  EXPECT_EQ(_download_update("http://localhost:" + puerto + "/descargas/kelo-nuevo", "1.1"), std::nullopt);
  EXPECT_TRUE(en_consola("⚠️ Dirección de actualización rechazada"));
  EXPECT_EQ(descargas_, 0);
}

TEST_F(SitioFalso, RedirectsAndSizeAreBounded) {
  struct Caso {
    std::string ruta;
    uint64_t max_bytes;
    bool descargada;
    std::string linea;  // console line when it is not
  };
  const std::string fallo = "⚠️ No se pudo descargar la actualizacion: ";
  // Three redirects are accepted and a fourth is not. /enorme announces one byte over the limit of
  // 300 x 1024 x 1024 = 314572800, while /sin-longitud announces nothing and is caught by
  // counting: its 3145745 bytes pass 1048576 on the way. The same address succeeds with the larger
  // limit.
  const std::vector<Caso> casos = {
      {"/saltos/2", MAX_BYTES_UPDATE, true, ""},  // three redirects
      {"/saltos/3", MAX_BYTES_UPDATE, false, fallo + "demasiadas redirecciones"},
      {"/a-otro-sitio", MAX_BYTES_UPDATE, false, fallo + "redirección no permitida a http://localhost:"},
      {"/enorme", MAX_BYTES_UPDATE, false, fallo + "la descarga supera el tamaño máximo de 314572800 bytes"},
      // no size announced beforehand is cut while it arrives
      {"/sin-longitud", 1024 * 1024, false, fallo + "la descarga supera el tamaño máximo de 1048576 bytes"},
      {"/sin-longitud", MAX_BYTES_UPDATE, true, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    consola_.limpiar();
    descargas_ = 0;
    std::error_code ec;
    // Starts each case with no folder, so a file kept by an earlier success cannot be taken for a
    // leftover of this one.
    fs::remove_all(updates_, ec);
    auto ruta = _download_update(base_ + c.ruta, "1.1", c.max_bytes);
    if (c.descargada) {
      ASSERT_TRUE(ruta);
      EXPECT_TRUE(leer(*ruta) == ejecutable_nuevo());
      continue;
    }
    EXPECT_EQ(ruta, std::nullopt);
    EXPECT_TRUE(en_consola(c.linea)) << ::testing::PrintToString(consola());
    // Nothing kept, not even the partial file.
    for (const auto& e : fs::directory_iterator(updates_)) {
      EXPECT_EQ(e.path().filename(), "update_debug.log") << e.path();
    }
    if (c.ruta == "/a-otro-sitio") {
      // Zero means that the other site was never contacted: the redirect is judged by its address
      // before it is followed.
      EXPECT_EQ(descargas_, 0);
    }
  }
}

// The flow up to the hand-over, with the window's question box answering.
TEST_F(SitioFalso, FlowStopsAtEachFailureWithItsMessage) {
  const std::string digest = digest_nuevo(carpeta_.ruta());
  // 1.0.10 is newer than 1.0.9 only when the parts are compared as numbers; as text it would sort
  // before.
  const std::string msg = "Hay una nueva version de KELO (1.0.10).\nTu version actual es 1.0.9.";
  const std::string cancelada = "Actualizacion cancelada por el usuario.";
  const std::string descargando = "Descargando actualizacion...";
  struct Caso {
    std::string nombre;
    std::string descripcion;
    // nullopt stands for a question that got no answer, which the flow must treat like a no.
    std::optional<bool> respuesta;
    std::vector<std::string> mostrado;
    int descargas;
  };
  auto desc = [&](const std::string& version, const std::string& archivo, const std::string& sha) {
    std::string d = R"({"version": ")" + version + R"(", "url": ")" + base_ + "/descargas/" + archivo + "\"";
    // With an empty sha the field is left out altogether, which gives a description without a
    // digest and not one with an empty digest.
    if (!sha.empty()) d += R"(, "sha256": ")" + sha + "\"";
    return d + "}";
  };
  // No row gets through all the steps: each one has an old version, a bad description, no consent,
  // a missing file or a digest that does not pass. That keeps the flow from reaching the hand-over
  // inside the test process. The "kelo" path serves the same executable as the other names, so
  // only the digest decides the last two rows.
  const std::vector<Caso> casos = {
      {"not newer", desc("1.0.9", "kelo", digest), true, {}, 0},
      {"invalid", R"({"version": "2.0", "url": null})", true, {}, 0},
      {"refused", desc("1.0.10", "kelo", digest), false, {msg, cancelada}, 0},
      {"no answer", desc("1.0.10", "kelo", digest), std::nullopt, {msg, cancelada}, 0},
      {"missing file",
       desc("1.0.10", "falta", digest),
       true,
       {msg, descargando, "No se pudo descargar la actualizacion."},
       1},
      {"no digest",
       desc("1.0.10", "kelo", ""),
       true,
       {msg, descargando, "El archivo de actualizacion no paso la verificacion."},
       1},
      {"wrong digest",
       desc("1.0.10", "kelo", std::string(64, 'a')),
       true,
       {msg, descargando, "El archivo de actualizacion no paso la verificacion."},
       1},
  };
  std::vector<std::string> mostrado;
  std::optional<bool> respuesta;
  int preguntas = 0;
  // The window shows what the flow says and answers the question as the case says.
  struct Ventana : core::Ventana {
    std::vector<std::string>& mostrado;
    std::optional<bool>& respuesta;
    int& preguntas;
    // Holds references to the test's local variables, so the loop can change the answer between
    // cases and read the results without reaching into the installed object.
    Ventana(std::vector<std::string>& m, std::optional<bool>& r, int& p) : mostrado(m), respuesta(r), preguntas(p) {}
    bool hay_ventana() override { return true; }
    void set_response(const std::string& t) override { mostrado.push_back(t); }
    std::optional<bool> preguntar_si_no(const std::string&, const std::string&) override {
      ++preguntas;
      return respuesta;
    }
  };
  core::instalar_ventana(std::make_shared<Ventana>(mostrado, respuesta, preguntas));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    mostrado.clear();
    descargas_ = 0;
    preguntas = 0;
    respuesta = c.respuesta;
    servir(c.descripcion);
    _check_update_flow();
    EXPECT_EQ(mostrado, c.mostrado);
    // The question is itself the first message shown, so a case that shows nothing must not have
    // asked, and the others must have asked exactly once.
    EXPECT_EQ(preguntas, c.mostrado.empty() ? 0 : 1);
    EXPECT_EQ(descargas_, c.descargas);
    // A download that failed its check is not left behind.
    EXPECT_FALSE(fs::exists(updates_ / "kelo"));
  }
}

}  // namespace
}  // namespace kelo::update
