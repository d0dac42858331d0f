// The process-wide stop request: console reads and HTTP transfers that wait on the far
// side end with it. Raising it cannot be undone, so those cases run in a child process.
#include "util/parada.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include "util/consola.h"
#include "util/http.h"
#include "util/sync.h"

namespace kelo::util {
namespace {

// A pipe read through an unbuffered stream, as the program reads its console.
struct Consola {
  Consola() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    entrada = ::fdopen(fds[0], "r");
    std::setvbuf(entrada, nullptr, _IONBF, 0);
    escritura = fds[1];
  }
  ~Consola() {
    std::fclose(entrada);
    cerrar();
  }
  void escribir(const std::string& s) { ASSERT_EQ(::write(escritura, s.data(), s.size()), ssize_t(s.size())); }
  void cerrar() {
    if (escritura >= 0) ::close(escritura);
    escritura = -1;
  }
  LecturaConsola leer(std::string& linea) {
    ::flockfile(entrada);
    auto r = leer_linea_vigilada(entrada, linea);
    ::funlockfile(entrada);
    return r;
  }
  std::FILE* entrada;
  int escritura;
};

TEST(Consola, LineasYFinDeEntrada) {
  Consola c;
  std::string linea;
  c.escribir("hola\nsin salto");
  EXPECT_EQ(c.leer(linea), LecturaConsola::linea);
  EXPECT_EQ(linea, "hola");
  c.cerrar();
  EXPECT_EQ(c.leer(linea), LecturaConsola::linea);  // text ended by the end of input
  EXPECT_EQ(linea, "sin salto");
  EXPECT_EQ(c.leer(linea), LecturaConsola::fin_entrada);
  EXPECT_TRUE(linea.empty());
}

TEST(ParadaDelProceso, TerminaLasEsperasDeConsolaEventosYRed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A server that takes the connection and never answers, like a long poll.
        int srv = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof dir;
        if (::bind(srv, reinterpret_cast<sockaddr*>(&dir), largo) != 0 || ::listen(srv, 1) != 0) std::exit(10);
        ::getsockname(srv, reinterpret_cast<sockaddr*>(&dir), &largo);
        const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(dir.sin_port)) + "/getUpdates";

        Consola c;
        Evento nunca;
        auto lectura = std::async(std::launch::async, [&] {
          std::string linea;
          return c.leer(linea);
        });
        auto evento = std::async(std::launch::async, [&] { return nunca.wait(token_parada()); });
        auto red = std::async(std::launch::async, [&] {
          HttpOpciones op;
          op.timeout_ms = 600000;
          return http_get(url, {}, op);
        });
        int conexion = ::accept(srv, nullptr, nullptr);  // the request is in flight now
        if (conexion < 0) std::exit(11);

        levantar_parada();
        if (lectura.get() != LecturaConsola::parada) std::exit(12);
        if (evento.get()) std::exit(13);  // not set: it ended by the stop
        HttpRespuesta r = red.get();
        if (r.error != "petición cancelada: KELO se está cerrando") std::exit(14);
        if (!dormir_o_parar(600) || !parada_pedida()) std::exit(15);
        // Later requests do not even start.
        if (http_get(url).error.empty()) std::exit(16);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelo::util
