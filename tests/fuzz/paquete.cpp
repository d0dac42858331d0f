#include "paquete.h"

#include <zip.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comun.h"

namespace kelo::fuzz {

namespace {

struct Parte {
  std::string nombre;
  std::string contenido;
};

std::vector<Parte> partes_de(std::string_view e) {
  std::vector<Parte> out;
  size_t total = 0;
  size_t pos = 0;
  // Text before the first part line is ignored.
  if (e.substr(0, 3) != "@@ ") {
    size_t p = e.find("\n@@ ");
    if (p == std::string_view::npos) return out;
    pos = p + 1;
  }
  while (pos < e.size()) {
    size_t fin_linea = e.find('\n', pos);
    std::string_view cabecera =
        e.substr(pos + 3, (fin_linea == std::string_view::npos ? e.size() : fin_linea) - pos - 3);
    size_t inicio = fin_linea == std::string_view::npos ? e.size() : fin_linea + 1;
    size_t siguiente = e.find("\n@@ ", inicio > 0 ? inicio - 1 : 0);
    size_t fin = siguiente == std::string_view::npos ? e.size() : siguiente;
    std::string_view contenido = fin > inicio ? e.substr(inicio, fin - inicio) : std::string_view();
    pos = siguiente == std::string_view::npos ? e.size() : siguiente + 1;

    unsigned long veces = 1;
    size_t estrella = cabecera.rfind(" *");
    if (estrella != std::string_view::npos) {
      auto r = std::from_chars(cabecera.data() + estrella + 2, cabecera.data() + cabecera.size(), veces);
      if (r.ec == std::errc() && r.ptr == cabecera.data() + cabecera.size())
        cabecera = cabecera.substr(0, estrella);
      else
        veces = 1;
    }
    if (cabecera.empty()) continue;
    // The same name as the part before continues it (a deep nesting is an opening run
    // repeated, then a closing run repeated).
    if (out.empty() || out.back().nombre != cabecera) out.push_back(Parte{std::string(cabecera), {}});
    std::string& destino = out.back().contenido;
    if (!contenido.empty()) {
      veces = std::min<unsigned long>(veces, (LIMITE_EXPANSION - total) / contenido.size());
      destino.reserve(destino.size() + contenido.size() * veces);
      for (unsigned long i = 0; i < veces; ++i) destino.append(contenido);
      total += contenido.size() * veces;
    }
  }
  return out;
}

}  // namespace

void escribir_paquete(const std::filesystem::path& ruta, std::string_view entrada) {
  if (entrada.substr(0, 4) == std::string_view("PK\3\4", 4)) {
    escribir(ruta, entrada);
    return;
  }
  auto partes = partes_de(entrada);
  int err = 0;
  zip_t* za = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) std::abort();
  for (const auto& p : partes) {
    zip_source_t* src = zip_source_buffer(za, p.contenido.data(), p.contenido.size(), 0);
    if (!src) std::abort();
    // The same name twice is not allowed in an archive: the later part is left out.
    zip_int64_t idx = zip_file_add(za, p.nombre.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      continue;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  // The parts' buffers live until the archive is written here.
  if (zip_close(za) != 0) {
    std::fprintf(stderr, "zip_close: %s\n", zip_strerror(za));
    zip_discard(za);
    // An archive with no part at all is not written by libzip: leave an empty file.
    escribir(ruta, "");
  }
  if (partes.empty()) escribir(ruta, "");
}

}  // namespace kelo::fuzz
