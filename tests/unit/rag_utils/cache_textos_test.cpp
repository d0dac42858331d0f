// The texts of the exact-code search kept on disk beside the index: filled while
// indexing, used after a restart, refreshed when a file changes, and a broken or foreign
// file ignored and written again without losing the index.
#include "rag_utils/cache_textos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "rag_utils/indice.h"
#include "rag_utils/respuestas.h"
#include "unit/rag_utils/documentos_prueba.h"
#include "unit/rag_utils/entorno_rag.h"

namespace kelo::rag_utils {
namespace {

namespace fs = std::filesystem;
using test::Numero;

class CacheEnDisco : public test::EntornoRag {
 protected:
  void SetUp() override {
    test::EntornoRag::SetUp();
    usar_embeddings_cortos(8);
    vaciar_cache_textos();
  }
  void TearDown() override {
    vaciar_cache_textos();
    test::EntornoRag::TearDown();
  }

  // One document of each kind, each with the code 4521.
  void documentos() {
    escribir("pedidos.txt", "pedido 4521 enviado");
    test::escribir_docx(docs() / "c.docx", test::docx_parrafo("Contrato 4521 firmado"));
    test::escribir_pdf_texto(docs() / "f.pdf", {{"Factura del cliente 4521"}});
    test::escribir_xlsx_simple(docs() / "clientes.xlsx",
                               {{"Clientes", {{Numero{"4521.0"}, std::string("Juan Pérez")}, {Numero{"7"}}}}});
  }

  // What the search finds reading every file afresh.
  std::vector<ResultadoExacto> sin_cache(const std::string& consulta) {
    fijar_cache_activa(false);
    auto r = buscar_coincidencias_exactas(consulta);
    fijar_cache_activa(true);
    return r;
  }

  // A restart: nothing in memory, then one search.
  std::vector<ResultadoExacto> buscar_tras_reinicio(const std::string& consulta) {
    vaciar_cache_textos();
    return buscar_coincidencias_exactas(consulta);
  }

  fs::path archivo_cache() const { return RUTA_INDEX() / ARCHIVO_CACHE_TEXTOS; }
};

TEST_F(CacheEnDisco, ElIndiceLaLlenaYTrasReiniciarNoSeLeeNingunArchivo) {
  documentos();
  // Without an index the search keeps nothing on disk and makes no index folder.
  buscar_coincidencias_exactas("4521");
  EXPECT_FALSE(fs::exists(RUTA_INDEX()));

  ASSERT_NE(preparar_rag(), nullptr);
  struct stat st;
  ASSERT_EQ(::stat(archivo_cache().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the owner's documents";

  const auto esperado = sin_cache("cliente 4521");
  ASSERT_EQ(esperado.size(), 4u);
  EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), esperado);
  auto s = estadisticas_cache();
  EXPECT_EQ(s.lecturas, 0u);
  EXPECT_EQ(s.del_disco, 4u);

  // A file changed after indexing is read again, and what was read reaches the disk.
  escribir("pedidos.txt", "pedido 4521 devuelto por el cliente");
  const auto cambiado = sin_cache("cliente 4521");
  EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), cambiado);
  EXPECT_EQ(estadisticas_cache().lecturas, 1u);
  EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), cambiado);
  EXPECT_EQ(estadisticas_cache().lecturas, 0u);

  // A document added later is read by the incremental preparation, which keeps the
  // earlier ones; a deleted one is dropped by the rebuild.
  escribir("nuevo.txt", "el 4521 otra vez");
  ASSERT_NE(preparar_rag(), nullptr);
  auto con_nuevo = sin_cache("cliente 4521");
  EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), con_nuevo);
  EXPECT_EQ(estadisticas_cache().lecturas, 0u);
  EXPECT_EQ(estadisticas_cache().del_disco, 5u);
  fs::remove(docs() / "c.docx");
  ASSERT_NE(preparar_rag(), nullptr);
  auto sin_docx = sin_cache("cliente 4521");
  EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), sin_docx);
  EXPECT_EQ(estadisticas_cache().lecturas, 0u);
  EXPECT_EQ(estadisticas_cache().del_disco, 4u);
}

TEST_F(CacheEnDisco, ArchivoDanadoOAjenoSeIgnoraYSeRehaceSinPerderElIndice) {
  documentos();
  ASSERT_NE(preparar_rag(), nullptr);
  const std::string bueno = leer(archivo_cache());
  const auto esperado = sin_cache("cliente 4521");
  ASSERT_FALSE(esperado.empty());

  std::string volteado = bueno;
  volteado[volteado.size() / 2] ^= 0x20;
  const std::vector<std::pair<const char*, std::string>> casos = {
      {"vacio", ""},
      {"basura", std::string(5000, '\x9c')},
      {"ajeno", "{\"trozos\": []}"},
      {"cortado", bueno.substr(0, bueno.size() - 7)},
      {"byte_cambiado", volteado},
      {"sobrante", bueno + "x"},
  };
  for (const auto& [nombre, contenido] : casos) {
    SCOPED_TRACE(nombre);
    test::escribir(archivo_cache(), contenido);
    limpiar_lineas();
    EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), esperado);
    EXPECT_TRUE(hay_linea_que_empieza("⚠️ La caché de textos de los documentos (" + archivo_cache().string() +
                                      ") no sirve ("));
    EXPECT_EQ(estadisticas_cache().lecturas, 4u);
    // The search wrote it again.
    EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), esperado);
    EXPECT_EQ(estadisticas_cache().lecturas, 0u);

    // The index is untouched by it.
    test::escribir(archivo_cache(), contenido);
    limpiar_lineas();
    auto vs = preparar_rag();
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->tamano(), 4u);
    EXPECT_TRUE(hay_linea("✔️ No hay documentos nuevos ni modificados."));
  }
}

// A file whose header promises more than a cache can hold is refused before it is read:
// 1 GiB of payload, or 3 million empty entries (both made as sparse files, with a right
// length; the entries would read back as valid). The search reads the documents and
// writes a sound cache in its place.
TEST_F(CacheEnDisco, UnArchivoDemasiadoGrandeSeRechazaSinLeerloYSeRehace) {
  documentos();
  ASSERT_NE(preparar_rag(), nullptr);
  const auto esperado = sin_cache("cliente 4521");
  auto escribir_grande = [&](uint64_t largo, uint32_t entradas) {
    std::string cabecera("KELOTXT1");
    cabecera.append(reinterpret_cast<const char*>(&largo), 8);
    const uint32_t crc = 0;
    cabecera.append(reinterpret_cast<const char*>(&crc), 4);
    cabecera.append(reinterpret_cast<const char*>(&entradas), 4);
    test::escribir(archivo_cache(), cabecera);
    fs::resize_file(archivo_cache(), 20 + largo);
  };
  const struct {
    const char* nombre;
    uint64_t largo;
    uint32_t entradas;
    const char* razon;
  } casos[] = {
      {"1 GiB", 1ull << 30, 1, "demasiado grande: "},
      {"3 M entradas vacías", 4 + 3000000ull * 33, 3000000, "demasiadas entradas: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    escribir_grande(c.largo, c.entradas);
    limpiar_lineas();
    EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), esperado);
    EXPECT_TRUE(hay_linea_que_empieza("⚠️ La caché de textos de los documentos (" + archivo_cache().string() +
                                      ") no sirve (" + c.razon));
    auto st = estadisticas_cache();
    EXPECT_EQ(st.del_disco, 0u);
    EXPECT_EQ(st.lecturas, 4u);
    EXPECT_LT(fs::file_size(archivo_cache()), 100000u) << "written again from the documents";
    EXPECT_EQ(buscar_tras_reinicio("cliente 4521"), esperado);
    EXPECT_EQ(estadisticas_cache().lecturas, 0u);
  }
}

TEST_F(CacheEnDisco, LaBusquedaNoEscribeMientrasOtroPreparaElIndice) {
  documentos();
  ASSERT_NE(preparar_rag(), nullptr);
  fs::remove(archivo_cache());
  {
    // Another thread holds the index folder (a reset deleting it, a rebuild).
    std::promise<void> tomado, soltar;
    std::thread otro([&] {
      std::lock_guard<std::recursive_mutex> lk(mutex_indice());
      tomado.set_value();
      soltar.get_future().wait();
    });
    tomado.get_future().wait();
    EXPECT_EQ(buscar_tras_reinicio("cliente 4521").size(), 4u);
    EXPECT_FALSE(fs::exists(archivo_cache()));
    soltar.set_value();
    otro.join();
  }
  // The next search saves what is still to be saved.
  buscar_coincidencias_exactas("cliente 4521");
  EXPECT_TRUE(fs::exists(archivo_cache()));
}

}  // namespace
}  // namespace kelo::rag_utils
