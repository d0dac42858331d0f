// The state files of the real binary: personal data written private whatever the modes
// it found, files of the wrong shape kept aside before the first save, and what an
// interrupted save left behind removed at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archivos.h"
#include "support/prueba_e2e.h"
#include "unit/telegram/medios.h"
#include "util/json_archivo.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;

unsigned modo(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The copies "<name>.bad-..." of `nombre` in `carpeta`, as their contents.
std::vector<std::string> copias(const fs::path& carpeta, const std::string& nombre) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(carpeta))
    if (e.path().filename().string().rfind(nombre + ".bad-", 0) == 0) out.push_back(leer(e.path()));
  return out;
}

class ArchivosE2E : public PruebaE2E {
 protected:
  ArchivosE2E() : PruebaE2E({.broker = true, .telegram = true}) {}
};

TEST_F(ArchivosE2E, DatosPrivadosCopiasDeFormaEquivocadaYTemporalesHuerfanos) {
  const std::string jpg = test_tg::jpeg("green");
  ASSERT_FALSE(jpg.empty()) << "ffmpeg is needed";
  OpcionesKelo op = opciones();
  (*op.config)["TELEGRAM_CHAT_ID"] = "";
  (*op.config)["TELEGRAM_ALLOWED_CHAT_IDS"] = "42";
  op.preparar = [](const fs::path& base) {
    // config.json made by hand, readable by everybody
    fs::permissions(base / "config.json", fs::perms(0644), fs::perm_options::replace);
    // readable files of the wrong shape
    escribir(base / "memoria_kelo.json", R"(["Ramiro", "Cusco"])");
    fs::create_directories(base / "imagenes");
    escribir(base / "imagenes" / "imagenes_kelo.json", R"({"archivo": "viejo.jpg"})");
    escribir(base / "registro_docs.json", R"("factura.txt")");
    // the owner's document
    fs::create_directories(base / "documentos");
    escribir(base / "documentos" / "factura.txt", "Factura 4471 de la ferretería, pagada en marzo.\n", fs::perms(0644));
    // temporaries of saves cut short
    escribir(base / ".memoria_kelo.json.tmp-48213", "{\"personal\": {");
    escribir(base / ".config.json.tmp-7", "{");
    escribir(base / "imagenes" / ".imagenes_kelo.json.tmp-913", "[");
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  const fs::path base = kelo.base_dir();
  EXPECT_FALSE(fs::exists(base / ".memoria_kelo.json.tmp-48213"));
  EXPECT_FALSE(fs::exists(base / ".config.json.tmp-7"));
  EXPECT_FALSE(fs::exists(base / "imagenes" / ".imagenes_kelo.json.tmp-913"));

  // The documents are indexed at start: registry and index saved.
  ASSERT_TRUE(kelo.esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 60)) << kelo.salida();

  // A turn whose memory update saves the memory.
  ai_.push_chat("Hola, Ramiro.");
  ai_.push_chat(R"({"personal": {"ciudad": "Cusco"}})");
  EXPECT_EQ(pedir(kelo, "hola"), "Hola, Ramiro.");
  ASSERT_TRUE(kelo.esperar_linea("💾 Memoria persistente actualizada.", 30)) << kelo.salida();

  // A reminder.
  EXPECT_NE(pedir(kelo, "recuérdame mañana a las 8 sacar la basura"), "");
  ASSERT_TRUE(esperar_en_disco([&] { return fs::exists(base / "recordatorios_kelo.json"); }));

  // A photo over Telegram from the first allowed chat, which becomes the owner's chat.
  ai_.push_response({"null"});
  tg_.push_photo(42, jpg, "mi perro en la playa");
  ASSERT_EQ(esperar_envios("sendMessage", 1).size(), 1u) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("💾 Configuración actualizada", 30)) << kelo.salida();

  EXPECT_EQ(util::cargar_json(base / "config.json").valor->at("TELEGRAM_CHAT_ID"), "42");
  for (const fs::path& p : {base / "config.json", base / "memoria_kelo.json", base / "recordatorios_kelo.json",
                            base / "registro_docs.json", base / "imagenes" / "imagenes_kelo.json",
                            base / "faiss_index" / "index.faiss", base / "faiss_index" / "index.json"})
    EXPECT_EQ(modo(p), 0600u) << p;
  EXPECT_EQ(modo(base / "faiss_index"), 0700u);
  EXPECT_EQ(modo(base / "documentos" / "factura.txt"), 0644u) << "the owner's file keeps its mode";

  // Each wrong-shape file was kept aside as it was; the new one has the right shape.
  EXPECT_EQ(copias(base, "memoria_kelo.json"), std::vector<std::string>{R"(["Ramiro", "Cusco"])"});
  EXPECT_EQ(copias(base / "imagenes", "imagenes_kelo.json"), std::vector<std::string>{R"({"archivo": "viejo.jpg"})"});
  EXPECT_EQ(copias(base, "registro_docs.json"), std::vector<std::string>{R"("factura.txt")"});
  EXPECT_TRUE(util::cargar_json(base / "memoria_kelo.json").valor->is_object());
  EXPECT_TRUE(util::cargar_json(base / "imagenes" / "imagenes_kelo.json").valor->is_array());
  EXPECT_TRUE(util::cargar_json(base / "registro_docs.json").valor->contains("factura.txt"));
  EXPECT_EQ(kelo.contar("no contenía"), 3u) << kelo.salida();
}

}  // namespace
}  // namespace kelo::test
