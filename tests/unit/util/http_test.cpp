// The HTTP client against a real server on 127.0.0.1 (cpp-httplib, ephemeral port).
#include "util/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"

namespace kelo::util {
namespace {
namespace fs = std::filesystem;

using test::escribir;
using test::leer;

// A port on 127.0.0.1 where nothing listens: bound once by us, then closed.
int puerto_cerrado() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port makes bind pick a free ephemeral port, and getsockname writes that choice
  // back into a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Each test gets its own server, thread and temporary folder. The handlers echo what they received
// as plain text, so a test can compare what the server understood with what the client was asked
// to send. They run on httplib's threads, not on the test's.
class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.set_keep_alive_timeout(1);
    srv_.Get("/eco", [](const httplib::Request& q, httplib::Response& r) {
      std::string out;
      for (const auto& [k, v] : q.params) out += k + "=" + v + "\n";
      out += "auth=" + q.get_header_value("Authorization") + "\n";
      r.set_header("X-Cabecera-Rara", "Valor Mixto");
      r.set_content(out, "text/plain; charset=utf-8");
    });
    srv_.Post("/form", [](const httplib::Request& q, httplib::Response& r) {
      std::string out = q.get_header_value("Content-Type") + "\n";
      for (const auto& [k, v] : q.params) out += k + "=" + v + "\n";
      r.set_content(out, "text/plain");
    });
    srv_.Post("/json", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content(q.get_header_value("Content-Type") + "\n" + q.body, "application/json");
    });
    // q.files is a multimap keyed by part name, so the parts come back sorted by name and not in
    // the order they were sent.
    srv_.Post("/multi", [](const httplib::Request& q, httplib::Response& r) {
      std::string out;
      for (const auto& [k, f] : q.files) out += k + "|" + f.filename + "|" + f.content_type + "|" + f.content + "\n";
      r.set_content(out, "text/plain");
    });
    srv_.Get("/grande", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(grande(), "application/octet-stream");
    });
    srv_.Get("/falta", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("{\"error\": \"no está\"}", "application/json");
    });
    srv_.Get("/falla", [](const httplib::Request&, httplib::Response& r) {
      r.status = 500;
      r.set_content("<html>Internal</html>", "text/html");
    });
    srv_.Get("/lento", [](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      r.set_content("tarde", "text/plain");
    });
    // A streamed answer: grande() in 64 KiB pieces; "?cortar" drops the connection half-way,
    // "?retener" sends one piece and then holds the rest until the client leaves.
    srv_.Post("/flujo", [this](const httplib::Request& q, httplib::Response& r) {
      // An error is answered with a plain body before any chunk provider is set; once chunks flow,
      // the status line has already gone out.
      if (q.has_param("error")) {
        r.status = 500;
        r.set_content("{\"error\": \"mal\"}", "application/json");
        return;
      }
      const bool cortar = q.has_param("cortar"), retener = q.has_param("retener");
      // httplib calls this again and again, with offset as the bytes written so far. done() ends
      // the answer properly, while returning false drops the connection. The 3145745 bytes of
      // grande() make 48 full pieces and a last one of 17 bytes.
      r.set_chunked_content_provider("audio/wav", [this, cortar, retener](size_t offset, httplib::DataSink& sink) {
        constexpr size_t kPieza = 64 * 1024;
        const std::string& g = grande();
        if (offset >= g.size()) {
          sink.done();
          return true;
        }
        // Half of 3145745 is 1572872. The piece at offset 1572864 still goes out, and the call at
        // offset 1638400 stops, so the server hands over 25 pieces.
        if (cortar && offset >= g.size() / 2) return false;
        // The first piece, at offset 0, skips this branch and is written below. Later calls wait
        // here and must watch parar_, or a client that stays connected would keep this worker busy
        // and TearDown waiting.
        if (retener && offset > 0) {
          while (sink.is_writable() && !parar_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return false;
        }
        return sink.write(g.data() + offset, std::min(kPieza, g.size() - offset));
      });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() has no effect until the loop runs: wait for it, so TearDown cannot hang.
    for (int i = 0; i < 500 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    // Raised before stop() so that a provider held by "?retener" returns; join() then waits for a
    // listen loop that can end.
    parar_ = true;
    srv_.stop();
    hilo_.join();
  }
  static const std::string& grande() {
    static const std::string s = [] {
      std::string x(3 * 1024 * 1024 + 17, '\0');
      // The values repeat every 251 bytes (0, 131, 11, ...). A 64 KiB piece is 261 such rounds and
      // 25 bytes more, so a lost, repeated or swapped piece shows up in a comparison.
      for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>((i * 131) % 251);
      return x;
    }();
    return s;
  }
  httplib::Server srv_;
  std::atomic<bool> parar_{false};
  std::thread hilo_;
  int port_ = 0;
  std::string base_;
  test::CarpetaTemporal tmp_{"kelo-http"};
  // Must stay below tmp_: members are initialised in order of declaration, and this one reads
  // tmp_.
  fs::path dir_ = tmp_.ruta();
};

TEST_F(Http, GetWithParametersHeadersAndLowerCaseResponseHeaders) {
  HttpOpciones op;
  op.cabeceras = {{"Authorization", "Bearer sk-prueba"}};
  // A space, "&", "=", "?" and non-ASCII letters would break or change the query if sent raw; /eco
  // prints them after decoding.
  auto r = http_get(base_ + "/eco", {{"q", "año & más=1/2?"}, {"n", "5"}}, op);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("q=año & más=1/2?\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("n=5\n"), std::string::npos);
  EXPECT_NE(r.body.find("auth=Bearer sk-prueba\n"), std::string::npos);
  EXPECT_EQ(r.headers["x-cabecera-rara"], "Valor Mixto");
  EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
  // count() rather than operator[], which would insert the missing key. It shows that the name is
  // stored only in lower case.
  EXPECT_EQ(r.headers.count("Content-Type"), 0u);

  // Parameters appended to a URL that already has a query.
  EXPECT_EQ(url_con_parametros("http://h/x?a=1", {{"b", "c d"}}), "http://h/x?a=1&b=c%20d");
  // "ñ" is two bytes in UTF-8, C3 B1, and each one gets its own escape. The space becomes %20 and
  // not "+", and the slash is escaped too.
  EXPECT_EQ(url_encode("ñ-_.~ /"), "%C3%B1-_.~%20%2F");
}

TEST_F(Http, FormAndJsonPosts) {
  auto f = http_post_form(base_ + "/form", {{"chat_id", "123"}, {"text", "hola & adiós = ñ"}});
  ASSERT_TRUE(f.ok()) << f.error;
  EXPECT_EQ(f.body, "application/x-www-form-urlencoded\nchat_id=123\ntext=hola & adiós = ñ\n");

  const std::string cuerpo = R"({"model": "gpt", "texto": "ñ"})";
  auto j = http_post_json(base_ + "/json", cuerpo);
  ASSERT_TRUE(j.ok()) << j.error;
  EXPECT_EQ(j.body, "application/json\n" + cuerpo);
}

TEST_F(Http, MultipartUploadFromFileAndFromMemory) {
  fs::path audio = dir_ / "kelo_input.wav";
  // The length is given because the fifth byte is NUL and would end a plain C string. The literal
  // is split because "d" and "a" are hex digits that "\xFF" would otherwise take in.
  std::string bytes(
      "RIFF\0\x01\x02\xFF"
      "data",
      12);
  escribir(audio, bytes);
  auto r = http_post_multipart(base_ + "/multi",
                               {
                                   ParteMultipart::campo("model", "gpt-4o-transcribe"),
                                   ParteMultipart::archivo("file", audio, "", "audio/wav"),
                                   ParteMultipart::datos("document", "contenido", "informe ñ.pdf", "application/pdf"),
                                   ParteMultipart::datos("raw", "x", "x.bin"),
                               });
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body,
            "document|informe ñ.pdf|application/pdf|contenido\n"
            "file|kelo_input.wav|audio/wav|" +
                bytes +
                "\n"
                "model|||gpt-4o-transcribe\n"
                "raw|x.bin|application/octet-stream|x\n");

  auto falta = http_post_multipart(base_ + "/multi", {ParteMultipart::archivo("file", dir_ / "no_existe.wav")});
  EXPECT_FALSE(falta.respondio());
  EXPECT_NE(falta.error, "");
}

TEST_F(Http, DownloadStreamsIntoFile) {
  fs::path destino = dir_ / "descarga.bin";
  uint64_t ultimo = 0;
  int llamadas = 0;
  // n is the running total, not the size of the last block: it never goes down and ends at the
  // full size.
  auto r = http_descargar(base_ + "/grande", destino, {}, [&](uint64_t n) {
    EXPECT_GE(n, ultimo);
    ultimo = n;
    ++llamadas;
  });
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(ultimo, grande().size());
  EXPECT_GE(llamadas, 1);
  EXPECT_EQ(leer(destino), grande());
}

TEST_F(Http, FailedDownloadLeavesNoPartialFileAndKeepsAnOldOne) {
  fs::path nuevo = dir_ / "nuevo.bin";
  auto r = http_descargar(base_ + "/falta", nuevo);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.respondio());
  EXPECT_EQ(r.status, 404);
  // The error body lands in r.body, where a caller can read the reason, and not in the target
  // file.
  EXPECT_EQ(r.body, "{\"error\": \"no está\"}");
  EXPECT_FALSE(fs::exists(nuevo));

  fs::path viejo = dir_ / "viejo.bin";
  escribir(viejo, "versión buena");
  auto r2 = http_descargar("http://127.0.0.1:" + std::to_string(puerto_cerrado()) + "/x", viejo);
  EXPECT_FALSE(r2.respondio());
  EXPECT_EQ(leer(viejo), "versión buena");
  // Listing the folder catches a leftover under whatever name: neither nuevo.bin nor a temporary
  // file may remain from the two attempts.
  std::vector<std::string> quedan;
  for (const auto& e : fs::directory_iterator(dir_)) quedan.push_back(e.path().filename().string());
  EXPECT_EQ(quedan, std::vector<std::string>{"viejo.bin"});
}

TEST_F(Http, ErrorStatusIsAnAnswerNotANetworkError) {
  auto r = http_get(base_ + "/falla");
  EXPECT_TRUE(r.respondio());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "<html>Internal</html>");
}

TEST_F(Http, StreamedPostHandsOverThePiecesAsTheyCome) {
  struct Caso {
    const char* nombre;
    std::string ruta;
    size_t tomar;                    // the callback gives up after this many bytes (0: never)
    std::function<bool()> cancelar;  // the caller's own reason to give up
    bool ok, cancelada;
    // A predicate instead of a fixed value, since how much has arrived when a transfer breaks off
    // depends on how the bytes were split into callbacks.
    std::function<bool(const std::string& recibido)> recibido_bien;
  };
  const std::string& g = grande();
  auto entero = [&g](const std::string& r) { return r == g; };
  const std::vector<Caso> casos = {
      {"whole answer", "/flujo", 0, {}, true, false, entero},
      {"the callback gives up",
       "/flujo",
       1,
       {},
       false,
       true,
       [&g](const std::string& r) { return !r.empty() && r.size() < g.size(); }},
      {"the connection drops half-way",
       "/flujo?cortar=1",
       0,
       {},
       false,
       false,
       [&g](const std::string& r) { return !r.empty() && r.size() < g.size() && g.compare(0, r.size(), r) == 0; }},
      {"an error status", "/flujo?error=1", 0, {}, false, false, [](const std::string& r) { return r.empty(); }},
      // The server sends nothing more: the caller's reason is still heard.
      {"cancelled while nothing comes", "/flujo?retener=1", 0, [] { return true; }, false, true,
       [](const std::string& r) { return r.size() == 64 * 1024; }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string recibido;
    size_t trozos = 0;
    // Asked only once the whole first piece is in: then nothing else comes.
    std::function<bool()> cancelar;
    if (c.cancelar) cancelar = [&] { return recibido.size() >= 64 * 1024 && c.cancelar(); };
    HttpRespuesta r = http_post_json_en_flujo(
        base_ + c.ruta, "{}", {},
        [&](std::string_view b) {
          recibido.append(b);
          ++trozos;
          // With tomar at 1, the first block is already appended when this returns false, so
          // recibido holds some bytes but not the whole body.
          return c.tomar == 0 || recibido.size() < c.tomar;
        },
        cancelar);
    EXPECT_EQ(r.ok(), c.ok) << r.error;
    EXPECT_EQ(r.cancelada, c.cancelada);
    EXPECT_TRUE(c.recibido_bien(recibido)) << recibido.size();
    if (c.ok) {
      EXPECT_GT(trozos, 1u);
    } else {
      EXPECT_TRUE(!r.error.empty() || r.status == 500);
    }
    if (r.status == 500) {
      EXPECT_EQ(r.body, "{\"error\": \"mal\"}");
    }
  }
}

TEST_F(Http, TimeoutComesBackAsValue) {
  HttpOpciones op;
  op.timeout_ms = 200;
  auto t0 = std::chrono::steady_clock::now();
  auto r = http_get(base_ + "/lento", {}, op);
  EXPECT_FALSE(r.respondio());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error, "");
  EXPECT_TRUE(r.agotada);  // told apart from a refused connection
  // The limit lies below the 1500 ms that /lento sleeps, so the client must have given up by
  // itself and not waited for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
}

// A body read whole stops at its cap: just under and at the cap it comes whole, above it
// the first bytes come and the result says it was cut.
TEST_F(Http, BodyStopsAtItsCap) {
  const std::string todo = grande();
  // With 3145745 bytes to send, the caps are 3145746, 3145745, 3145744 and 1000: the first two
  // give the whole body, the other two a cut one.
  for (uint64_t cap : {uint64_t{todo.size()} + 1, uint64_t{todo.size()}, uint64_t{todo.size()} - 1, uint64_t{1000}}) {
    SCOPED_TRACE(cap);
    HttpOpciones op;
    op.max_bytes = cap;
    auto r = http_get(base_ + "/grande", {}, op);
    // A cut body still counts as ok, so a caller that needs it whole has to check truncada.
    EXPECT_TRUE(r.ok()) << r.error;
    const bool cortada = cap < todo.size();
    EXPECT_EQ(r.truncada, cortada);
    EXPECT_EQ(r.body.size(), cortada ? cap : todo.size());
    EXPECT_TRUE(r.body == todo.substr(0, r.body.size()));
  }
}

TEST(HttpSinServidor, ConnectionRefusedIsAValueAndSecretsAreRedacted) {
  const std::string token = "7012345678:AAH-secreto_de_prueba";
  // The token sits in the URL path, and an error text may quote the URL; it has to be registered
  // before the requests for that text to be redacted.
  registrar_secreto(token);
  const std::string url = "http://127.0.0.1:" + std::to_string(puerto_cerrado()) + "/bot" + token + "/getMe";
  for (auto r : {http_get(url), http_post_form(url, {{"a", "b"}}), http_post_json(url, "{}"),
                 http_post_multipart(url, {ParteMultipart::campo("a", "b")})}) {
    EXPECT_FALSE(r.respondio());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.error, "");
    EXPECT_EQ(r.error.find("secreto"), std::string::npos) << r.error;
  }
  EXPECT_EQ(redactar("GET " + url + " falló"),
            "GET http://127.0.0.1:" + url.substr(17, url.find("/bot") - 17) + "/bot***/getMe falló");
  registrar_secreto("abc");  // too short to be a secret: ignored
  EXPECT_EQ(redactar("abcde"), "abcde");
}

}  // namespace
}  // namespace kelo::util
