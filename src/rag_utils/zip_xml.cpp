/*
 * Opens a zip package read-only with libzip and hands out its parts as bytes, as pugixml trees or
 * as lists of relationships. Calls run downwards: documento_principal asks relaciones, which asks
 * leer_xml, which asks leer, so the size limits in leer hold for XML and relationship parts too.
 * The running total leido_ lasts as long as the object and changes even in const calls, so threads
 * sharing one object need a lock. The free functions at the end handle names and paths and keep no
 * state.
 */
#include "rag_utils/zip_xml.h"

#include <zip.h>

#include "util/texto.h"

namespace kelo::rag_utils::ooxml {

namespace {
// Largest uncompressed part read, and most uncompressed bytes read from one package in
// all: a few kilobytes of zip can expand to gigabytes, and one part may be named many
// times (every sheet of a workbook pointing at the same one). The parsed XML of a part
// takes several times its size in memory.
constexpr uint64_t LIMITE_PARTE = 64ull * 1024 * 1024;
constexpr uint64_t LIMITE_PAQUETE = 256ull * 1024 * 1024;
}  // namespace

Paquete::Paquete(const std::filesystem::path& ruta) {
  int err = 0;
  za_ = zip_open(ruta.c_str(), ZIP_RDONLY, &err);
  if (!za_) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    // The text belongs to ze, so it is copied before zip_error_fini releases it.
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw ErrorPaquete("no es un archivo Office válido (" + msg + ")");
  }
}

Paquete::~Paquete() {
  if (za_) zip_discard(za_);
}

bool Paquete::existe(const std::string& nombre) const { return zip_name_locate(za_, nombre.c_str(), 0) >= 0; }

std::optional<std::string> Paquete::leer(const std::string& nombre) const {
  zip_int64_t idx = zip_name_locate(za_, nombre.c_str(), 0);
  if (idx < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
    throw ErrorPaquete("no se pudo leer '" + nombre + "' del archivo");
  if ((st.valid & ZIP_STAT_SIZE) && st.size > LIMITE_PARTE) throw ErrorPaquete("'" + nombre + "' es demasiado grande");
  // leido_ holds the earlier parts and n this one: after 200 MiB, a part of 60 MiB is refused (260
  // > 256) though it is under its own limit.
  auto excede_paquete = [&](uint64_t n) { return leido_ + n > LIMITE_PAQUETE; };
  if ((st.valid & ZIP_STAT_SIZE) && excede_paquete(st.size))
    throw ErrorPaquete("el archivo descomprimido es demasiado grande");
  zip_file_t* f = zip_fopen_index(za_, static_cast<zip_uint64_t>(idx), 0);
  if (!f) throw ErrorPaquete("no se pudo abrir '" + nombre + "': " + zip_strerror(za_));
  std::string datos;
  if (st.valid & ZIP_STAT_SIZE) datos.reserve(static_cast<size_t>(st.size));
  char buf[65536];
  while (true) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      std::string msg = zip_file_strerror(f);
      zip_fclose(f);
      throw ErrorPaquete("'" + nombre + "' está dañado: " + msg);
    }
    if (n == 0) break;
    datos.append(buf, static_cast<size_t>(n));
    // The declared size can be absent or wrong, so the real count is checked after each block;
    // datos passes a limit by at most one buffer.
    if (datos.size() > LIMITE_PARTE) {
      zip_fclose(f);
      throw ErrorPaquete("'" + nombre + "' es demasiado grande");
    }
    if (excede_paquete(datos.size())) {
      zip_fclose(f);
      throw ErrorPaquete("el archivo descomprimido es demasiado grande");
    }
  }
  zip_fclose(f);
  // Added after a complete read; a part read twice counts twice.
  leido_ += datos.size();
  return datos;
}

void Paquete::leer_xml(const std::string& nombre, pugi::xml_document& doc) const {
  auto datos = leer(nombre);
  if (!datos) throw ErrorPaquete("falta la parte '" + nombre + "'");
  // Whitespace-only text (e.g. a cell holding one blank) is content here.
  auto r = doc.load_buffer(datos->data(), datos->size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!r) throw ErrorPaquete("XML inválido en '" + nombre + "': " + r.description());
}

std::string Paquete::documento_principal(const std::string& defecto) const {
  // The empty name stands for the package itself. Matching the end of the type accepts both the
  // transitional and the strict form of the URI.
  for (const auto& r : relaciones(""))
    if (util::termina_con(r.tipo, "/officeDocument")) return r.destino;
  return defecto;
}

std::vector<Paquete::Relacion> Paquete::relaciones(const std::string& parte) const {
  std::string dir = carpeta(parte);
  std::string nombre = parte.substr(dir.empty() ? 0 : dir.size() + 1);
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels" and "" gives "_rels/.rels". A part
  // without such a file simply has no relationships.
  std::string ruta_rels = (dir.empty() ? "" : dir + "/") + "_rels/" + nombre + ".rels";
  std::vector<Relacion> out;
  if (!existe(ruta_rels)) return out;
  pugi::xml_document doc;
  leer_xml(ruta_rels, doc);
  for (auto n : hijo(doc, "Relationships").children()) {
    if (local(n) != "Relationship") continue;
    // External targets lie outside the package, so there is no part path to resolve.
    if (atributo(n, "TargetMode") == "External") continue;
    out.push_back({atributo(n, "Id"), atributo(n, "Type"), resolver(dir, atributo(n, "Target"))});
  }
  return out;
}

// The view points into the node's own name, so it must not outlive the document.
std::string_view local(const pugi::xml_node& n) {
  std::string_view s = n.name();
  auto p = s.find(':');
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

// An empty node has no children and yields an empty node again, so calls can be chained without
// checks between them.
pugi::xml_node hijo(const pugi::xml_node& n, std::string_view nombre) {
  for (auto c : n.children())
    if (c.type() == pugi::node_element && local(c) == nombre) return c;
  return {};
}

std::string atributo(const pugi::xml_node& n, std::string_view nombre) {
  for (auto a : n.attributes()) {
    std::string_view s = a.name();
    auto p = s.find(':');
    if (s == nombre || (p != std::string_view::npos && s.substr(p + 1) == nombre)) return a.value();
  }
  return "";
}

std::string carpeta(const std::string& parte) {
  auto p = parte.rfind('/');
  return p == std::string::npos ? "" : parte.substr(0, p);
}

std::string resolver(const std::string& base_carpeta, const std::string& destino) {
  std::string completo;
  if (!destino.empty() && destino[0] == '/')
    completo = destino.substr(1);
  else
    completo = base_carpeta.empty() ? destino : base_carpeta + "/" + destino;
  std::vector<std::string> partes;
  for (const auto& p : util::dividir(completo, "/")) {
    if (p.empty() || p == ".") continue;
    // "../media/a.png" from "word/x" becomes "word/media/a.png"; a ".." above the package root is
    // dropped.
    if (p == "..") {
      if (!partes.empty()) partes.pop_back();
      continue;
    }
    partes.push_back(p);
  }
  return util::unir(partes, "/");
}

}  // namespace kelo::rag_utils::ooxml
