#include "util/consola.h"

#include <poll.h>

#include <cerrno>

#include "util/parada.h"

namespace kelo::util {

bool esperar_entrada(std::FILE* entrada) {
  if (parada_pedida()) return false;
  const int fd = ::fileno(entrada);
  if (fd < 0) return true;
  pollfd fds[2] = {{fd, POLLIN, 0}, {fd_parada(), POLLIN, 0}};
  while (true) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (fds[1].revents || parada_pedida()) return false;
    // Readable, at its end, or in error: a read will not block.
    return true;
  }
}

LecturaConsola leer_linea_vigilada(std::FILE* entrada, std::string& linea) {
  linea.clear();
  bool leido = false;
  while (true) {
    if (!esperar_entrada(entrada)) return LecturaConsola::parada;
    // This thread is the stream's only reader, and the stream's lock is what a flush of
    // every stream would wait for while a line is awaited.
    int c = ::getc_unlocked(entrada);  // NOLINT(concurrency-mt-unsafe)
    if (c == EOF) return leido ? LecturaConsola::linea : LecturaConsola::fin_entrada;
    leido = true;
    if (c == '\n') return LecturaConsola::linea;
    linea.push_back(static_cast<char>(c));
  }
}

}  // namespace kelo::util
