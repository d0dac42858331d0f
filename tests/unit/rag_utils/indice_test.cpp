// Preparing the stored index against the OpenAI fake: first start, incremental
// additions, deletions and renames, load failures, embedding failures, batching,
// progress lines and serialisation across threads.
#include "rag_utils/indice.h"

#include <faiss/IndexFlat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "rag_utils/progreso.h"
#include "rag_utils/troceo.h"
#include "unit/rag_utils/documentos_prueba.h"
#include "unit/rag_utils/entorno_rag.h"

namespace kelo::rag_utils {
namespace {

namespace fs = std::filesystem;

// Drives the index through real files: a test writes documents into the folder docs() names, calls
// preparar_rag() and then checks the returned store, the saved index folder, the registry and the
// printed lines. The requests that reached the OpenAI fake show what was embedded. preparar_rag()
// returns a store without putting it in use; tests that need a store in use hand the result to
// publicar_vectorstore(), and later preparations then build on it. Printed lines pile up, so
// limpiar_lineas() comes before a run whose output must be told apart from earlier runs. Other
// tests work on AlmacenVectorial and ClienteEmbeddings directly, with answers or vectors of their
// own making.
class Indice : public test::EntornoRag {
 protected:
  // Counts requests, not texts: a batch of many chunks adds one. Tests compare the count before
  // and after a step, and an equal count proves that nothing was embedded in between.
  size_t peticiones_embeddings() { return ai_.count("/embeddings"); }
};

// With nothing to index, the preparation still creates the folder and writes a registry, but it
// returns null and leaves no index folder behind. Callers therefore have to accept a null store as
// a normal result.
TEST_F(Indice, PrimerArranqueSinCarpetaNoDejaIndice) {
  auto vs = preparar_rag();
  EXPECT_EQ(vs, nullptr);
  EXPECT_TRUE(fs::is_directory(docs()));
  EXPECT_TRUE(hay_linea("📁 Carpeta '" + docs().string() + "' creada (vacía por ahora)."));
  EXPECT_TRUE(hay_linea("📄 Generando índice FAISS inicial (no existía índice)..."));
  EXPECT_TRUE(hay_linea("⚠️ No hay documentos para indexar (índice quedará vacío)."));
  EXPECT_FALSE(fs::exists(RUTA_INDEX()));
  EXPECT_EQ(leer(RUTA_REGISTRO()), "{}");
  EXPECT_EQ(peticiones_embeddings(), 0u);
}

TEST_F(Indice, ConstruyeCargaYSoloAgregaLoNuevo) {
  escribir("a.txt", "El contrato de Ana vence en marzo.");
  escribir("b.txt", "La receta del pan lleva harina, agua y sal.");
  auto vs = preparar_rag();
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->tamano(), 2u);
  EXPECT_TRUE(hay_linea("💾 Índice FAISS creado/reconstruido y guardado."));
  EXPECT_TRUE(fs::exists(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_INDICE));
  auto reg = leer_registro();
  EXPECT_TRUE(reg.contains("a.txt") && reg.contains("b.txt"));
  // The baseline is taken after the first build has embedded both files, so any growth seen later
  // comes from the second preparation.
  size_t antes = peticiones_embeddings();

  // Nothing changed: the stored index is loaded and nothing is embedded.
  limpiar_lineas();
  auto vs2 = preparar_rag();
  ASSERT_NE(vs2, nullptr);
  // vs is still held here, so its address cannot have been reused, and different pointers do mean
  // different stores.
  EXPECT_NE(vs2, vs) << "every preparation gives a new store";
  EXPECT_EQ(vs2->tamano(), 2u);
  EXPECT_TRUE(hay_linea("📁 Cargando índice FAISS existente (sin borrados detectados)..."));
  EXPECT_TRUE(hay_linea("✔️ No hay documentos nuevos ni modificados."));
  EXPECT_EQ(peticiones_embeddings(), antes);

  // A new file is added beside the stored chunks.
  escribir("c.txt", "Nerea me debe 200 pesos.");
  limpiar_lineas();
  auto vs3 = preparar_rag();
  EXPECT_TRUE(hay_linea("🔄 Documento nuevo o modificado: c.txt"));
  EXPECT_TRUE(hay_linea("➕ Agregando 1 documentos nuevos/modificados..."));
  EXPECT_TRUE(hay_linea("💾 Índice FAISS actualizado con cambios incrementales."));
  EXPECT_EQ(vs3->tamano(), 3u);
  // vs2 is still alive while c.txt is added. A reader that holds an older store keeps its two
  // chunks, which lets searches go on during a preparation.
  EXPECT_EQ(vs2->tamano(), 2u) << "a published store never changes";
  // The question and c.txt share the words "me", "debe" and "Nerea". Finding that chunk first
  // shows that the added vector is searchable and is paired with the right text and path.
  auto r = vs3->buscar_similares("¿Cuánto me debe Nerea?", 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].metadata.source, "c.txt");
  EXPECT_EQ(r[0].metadata.ruta, (docs() / "c.txt").string());
}

TEST_F(Indice, TocarUnArchivoReemplazaSusTrozos) {
  escribir("a.txt", "Texto de prueba.");
  escribir("b.txt", "Otro texto.");
  ASSERT_EQ(preparar_rag()->tamano(), 2u);
  // The text stays the same and only the modification time moves, so the registry's time alone
  // decides that the file counts as modified.
  test::fijar_mtime(docs() / "a.txt", 1700000000, 500000000);
  limpiar_lineas();
  auto vs = preparar_rag();
  EXPECT_TRUE(hay_linea("🔄 Documento nuevo o modificado: a.txt"));
  EXPECT_FALSE(hay_linea("🔄 Documento nuevo o modificado: b.txt"));
  EXPECT_EQ(vs->tamano(), 2u) << "the touched file's chunks replace its old ones";
  // The registry keeps the time as text in seconds: 1700000000 s plus 500000000 ns gives
  // "1700000000.5". The fraction matters, because two writes within one second must not look
  // alike.
  EXPECT_EQ(leer_registro()["a.txt"], "1700000000.5");
}

// Texts of the chunks that count, per source, in the order they were added.
std::map<std::string, std::vector<std::string>> por_fuente(const AlmacenPtr& vs) {
  std::map<std::string, std::vector<std::string>> m;
  // A null store, which preparar_rag() returns when nothing was indexed, gives an empty map here
  // instead of a null dereference.
  if (vs)
    for (const auto& t : vs->trozos()) m[t.metadata.source].push_back(t.texto);
  return m;
}

// Every text kept in the index folder's files.
std::string textos_guardados(const fs::path& carpeta) {
  // Directory order is unspecified, so the joined text only serves to look for fragments, not to
  // compare whole contents.
  std::string todo;
  for (const auto& e : fs::directory_iterator(carpeta))
    if (e.path().extension() == ".json") todo += test::leer(e.path());
  return todo;
}

// An edited price, a note file that grows 30 times and a document that becomes empty, with
// the store kept published as the program keeps it: what counts after each step, what is
// loaded after a restart and what the folder holds then equal what a rebuild from scratch
// gives, chunk for chunk.
TEST_F(Indice, TrasEdicionesYNotasElIndiceEsElDeUnaReconstruccion) {
  std::string largo;
  // This document is not touched again after the first build. Its chunks must come through every
  // later change of the other files in the same number and order.
  for (int i = 0; i < 40; ++i) largo += "Párrafo " + std::to_string(i) + " del manual de la caldera.\n\n";
  escribir("precios.txt", "El kilo de tomate cuesta 30 pesos.");
  escribir("manual.txt", largo);
  escribir("vacio_luego.txt", "Este texto se va a borrar.");
  escribir("notas_kelo.txt", "[2026-01-01 10:00:00] primera nota\n");
  // Publishing the first store makes the following changes build on it, rather than on a copy
  // loaded from the folder each time.
  publicar_vectorstore(preparar_rag());
  // Each change gets a whole second of its own, the first being 1700000001. Writes that follow
  // each other quickly could otherwise share a time and pass for unchanged.
  long long t = 1700000000;
  auto cambiar = [&](const std::string& nombre, const std::string& contenido) {
    escribir(nombre, contenido);
    // The time is set after the write, because writing the file sets its modification time again.
    test::fijar_mtime(docs() / nombre, ++t);
    publicar_vectorstore(preparar_rag());
  };
  cambiar("precios.txt", "El kilo de tomate cuesta 45 pesos.");
  EXPECT_EQ(por_fuente(vectorstore_global())["precios.txt"],
            std::vector<std::string>{"El kilo de tomate cuesta 45 pesos."});
  std::string notas = leer(docs() / "notas_kelo.txt");
  for (int i = 0; i < 30; ++i) {
    // The seconds run from 10 to 39 and so keep two digits. The file is rewritten whole on each
    // pass, which is why its chunks are compared with a fresh split of the full text and not just
    // with the last note.
    notas += "[2026-01-02 10:00:" + std::to_string(10 + i) + "] nota número " + std::to_string(i) + "\n";
    cambiar("notas_kelo.txt", notas);
    ASSERT_EQ(por_fuente(vectorstore_global())["notas_kelo.txt"], dividir_texto(notas)) << "after note " << i;
  }
  // Three spaces give no chunk, so the document must vanish from the store although its file still
  // exists. It is not a deleted document, and no rebuild is asked for.
  cambiar("vacio_luego.txt", "   ");
  // count() is used because operator[] would insert the missing key and return an empty list,
  // which could not tell an absent source from one without chunks.
  EXPECT_EQ(por_fuente(vectorstore_global()).count("vacio_luego.txt"), 0u);
  // By now there have been 1 + 30 + 1 = 32 changes. The store may hold the base part and at most
  // MAX_PARTES_CAMBIOS more, so the number of parts has a ceiling however often a file changes.
  EXPECT_LE(vectorstore_global()->partes(), AlmacenVectorial::MAX_PARTES_CAMBIOS + 1);
  auto en_uso = por_fuente(vectorstore_global());

  // A restart: nothing of this process is left but the folder.
  publicar_vectorstore(nullptr);
  limpiar_lineas();
  auto cargado = preparar_rag();
  EXPECT_TRUE(hay_linea("✔️ No hay documentos nuevos ni modificados."));
  auto tras_reinicio = por_fuente(cargado);
  // The store loaded after the restart carries no chunks that are merely marked as removed.
  EXPECT_EQ(cargado->trozos_quitados(), 0u);
  // A removed chunk could stay in the files while searches skip it. This looks at the files
  // themselves, so the old texts have to be gone from disk as well.
  const std::string guardado = textos_guardados(RUTA_INDEX());
  EXPECT_EQ(guardado.find("30 pesos"), std::string::npos) << "the old price is gone from the folder";
  EXPECT_EQ(guardado.find("Este texto se va a borrar"), std::string::npos);
  cargado.reset();

  // The same documents indexed from scratch.
  fs::remove_all(RUTA_INDEX());
  fs::remove(RUTA_REGISTRO());
  auto reconstruido = por_fuente(preparar_rag());
  EXPECT_EQ(en_uso, reconstruido);
  EXPECT_EQ(tras_reinicio, reconstruido);
  // The three sources are the prices, the manual and the notes. The emptied file adds none, even
  // in a build from scratch.
  EXPECT_EQ(reconstruido.size(), 3u);
}

// A change builds on the store in use without reading the folder again, shares the
// vectors of the unchanged documents, and writes only the changed document's run.
TEST_F(Indice, UnCambioSoloEscribeLoQueCambio) {
  escribir("a.txt", "Documento grande que no cambia.");
  escribir("b.txt", "Documento que cambia.");
  publicar_vectorstore(preparar_rag());
  // The write time shows whether the vector file was written at all, even with identical bytes;
  // for the texts, the content is compared instead.
  const auto indice_antes = fs::last_write_time(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_INDICE);
  const auto textos_antes = leer(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_TEXTOS);
  escribir("b.txt", "Documento que ya cambió.");
  test::fijar_mtime(docs() / "b.txt", 1700000100);
  auto vs = preparar_rag();
  ASSERT_NE(vs, nullptr);
  // One part is the original index and the other holds the new chunk of b.txt.
  EXPECT_EQ(vs->partes(), 2u);
  EXPECT_EQ(fs::last_write_time(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_INDICE), indice_antes);
  EXPECT_EQ(leer(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_TEXTOS), textos_antes);
  auto lista = util::json::parse(leer(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_PARTES));
  ASSERT_EQ(lista["partes"].size(), 2u);
  EXPECT_EQ(lista["partes"][0]["nombre"], "index");
  // The old chunk of b.txt still lies in the untouched base files. The list marks it as removed
  // there, and without that entry a later load would bring back both versions of the document.
  EXPECT_EQ(lista["partes"][0]["quitadas"], util::json::array({"b.txt"}));
  EXPECT_TRUE(fs::exists(RUTA_INDEX() / (lista["partes"][1]["nombre"].get<std::string>() + ".faiss")));
  // Three results are asked for, but only the chunk of a.txt and the new one of b.txt count. A
  // third result would mean that the replaced chunk was still being searched.
  auto r = vs->buscar_similares("Documento que ya cambió.", 3);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].texto, "Documento que ya cambió.");
  EXPECT_EQ(vectorstore_global()->tamano(), 2u) << "the store in use is not changed";
  EXPECT_EQ(por_fuente(vectorstore_global())["b.txt"], std::vector<std::string>{"Documento que cambia."});
}

// What an interrupted save can leave behind: runs without their list make the next start
// rebuild; a list naming a source its index no longer holds reads back the same; an index
// folder written before runs existed (no list) loads as it is.
TEST_F(Indice, CarpetasDeIndiceAMedioGuardarSeLeenOSeReconstruyen) {
  escribir("a.txt", "uno");
  escribir("b.txt", "dos");
  // The result is not published, so each later preparation has to read the folder and meets
  // whatever the test has put there.
  preparar_rag();
  EXPECT_FALSE(fs::exists(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_PARTES)) << "a build writes the plain layout";
  ClienteEmbeddings emb(openai::cliente());
  EXPECT_EQ(AlmacenVectorial::cargar(RUTA_INDEX(), emb)->tamano(), 2u);

  // A run without a list cannot be placed: nothing says which chunks of the base index it
  // replaces. The folder is therefore rejected as a whole, and the rebuild must also clear the
  // stray file away.
  test::escribir(RUTA_INDEX() / "parte-3.faiss", "resto de un guardado");
  limpiar_lineas();
  ASSERT_NE(preparar_rag(), nullptr);
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al cargar índice FAISS existente: "));
  EXPECT_FALSE(fs::exists(RUTA_INDEX() / "parte-3.faiss"));

  // otro.txt was never indexed, so removing it changes nothing and both chunks still count. Such
  // an entry must not be treated as damage.
  test::escribir(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_PARTES,
                 R"({"version":2,"dimension":1536,"partes":[{"nombre":"index","quitadas":["otro.txt"]}]})");
  limpiar_lineas();
  auto vs = preparar_rag();
  EXPECT_TRUE(hay_linea("✔️ No hay documentos nuevos ni modificados."));
  EXPECT_EQ(vs->tamano(), 2u);
  // A part name that steps out of the index folder is refused before it can be used as a path, and
  // the preparation rebuilds.
  test::escribir(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_PARTES,
                 R"({"version":2,"dimension":1536,"partes":[{"nombre":"../index","quitadas":[]}]})");
  vs.reset();
  limpiar_lineas();
  ASSERT_NE(preparar_rag(), nullptr);
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al cargar índice FAISS existente: "));
}

// The preparation beside the assistant: while it embeds, a document question can tell how
// far it came and a refresh asked meanwhile is left to it; it then prepares once more and
// publishes what both found.
TEST_F(Indice, LaPreparacionDeFondoRecogeLoPedidoMientrasDura) {
  escribir("a.txt", "uno");
  // llegada tells the test that the first embeddings request has arrived, and soltar lets that
  // request go on. Together they hold the preparation at a known point without relying on sleeps.
  std::promise<void> llegada, soltar;
  // The hook captures its own copy of the shared future, which can be waited on more than once,
  // unlike the plain future of a promise.
  auto soltado = soltar.get_future().share();
  std::atomic<int> peticiones{0};
  ai_.set_hook(fakes::kEmbeddings, [&, soltado](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    // Only the first request signals and waits. A second set_value() on the same promise would
    // throw, and the later pass has to run through unhindered.
    if (peticiones++ == 0) {
      llegada.set_value();
      // The limit keeps a failing test from hanging for good: if the release never comes, the
      // request goes on after 60 seconds.
      soltado.wait_for(std::chrono::seconds(60));
    }
    return std::nullopt;
  });
  EXPECT_FALSE(encargar_si_de_fondo()) << "nothing runs beside the assistant yet";
  // The callback runs on the background thread while the vector belongs to the test, so both take
  // this mutex before touching it.
  std::mutex m;
  std::vector<AlmacenPtr> publicados;
  std::thread fondo([&] {
    preparar_de_fondo(
        [&](AlmacenPtr a) {
          std::lock_guard<std::mutex> lk(m);
          publicados.push_back(std::move(a));
        },
        [] { return false; });
  });
  // From here on the preparation is known to be inside its embedding step, which the progress
  // checks and the later file depend on.
  ASSERT_EQ(llegada.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto avance = avance_de_fondo();
  ASSERT_TRUE(avance.has_value());
  // The only chunk is that of a.txt, and its answer is being held back, so the progress stands at
  // 0 of 1.
  EXPECT_EQ(avance->hechos, 0u);
  EXPECT_EQ(avance->total, 1u);
  // The running pass is already embedding and cannot have seen this file. It is the accepted
  // request on the next line that makes another pass pick it up.
  escribir("b.txt", "dos");
  EXPECT_TRUE(encargar_si_de_fondo());
  // The release has to come before join(); the other way round, the join would sit waiting until
  // the hook's own time limit ran out.
  soltar.set_value();
  fondo.join();
  EXPECT_FALSE(encargar_si_de_fondo());
  EXPECT_FALSE(avance_de_fondo().has_value());
  std::lock_guard<std::mutex> lk(m);
  ASSERT_FALSE(publicados.empty());
  ASSERT_NE(publicados.back(), nullptr);
  // Only the last published store is checked, since earlier ones may lack b.txt.
  EXPECT_EQ(por_fuente(publicados.back()),
            (std::map<std::string, std::vector<std::string>>{{"a.txt", {"uno"}}, {"b.txt", {"dos"}}}));
  EXPECT_TRUE(hay_linea("📚 RAG recargado ."));
}

TEST_F(Indice, RenombrarReconstruyeDesdeCero) {
  escribir("viejo.txt", "Contenido que se renombra.");
  escribir("otro.txt", "Se queda.");
  preparar_rag();
  // The registry is keyed by file name, so a rename looks like a deletion plus a new file. The
  // deletion is what forces the full rebuild.
  fs::rename(docs() / "viejo.txt", docs() / "nuevo.txt");
  limpiar_lineas();
  auto vs = preparar_rag();
  long p = posicion("♻ Se detectaron documentos borrados respecto al registro:");
  // This has to be an ASSERT: with a missing line, p + 1 would index the wrong entry below.
  ASSERT_GE(p, 0);
  auto l = lineas();
  EXPECT_EQ(l[p + 1], "   - viejo.txt");
  EXPECT_EQ(l[p + 2], "   Reconstruyendo el índice completo sin esos archivos...");
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->tamano(), 2u);
  for (const auto& t : vs->trozos()) EXPECT_NE(t.metadata.source, "viejo.txt");
  auto reg = leer_registro();
  EXPECT_FALSE(reg.contains("viejo.txt"));
  EXPECT_TRUE(reg.contains("nuevo.txt"));
}

TEST_F(Indice, QuitarTodosLosDocumentosBorraElIndiceGuardado) {
  escribir("a.txt", "Secreto que se borra: clave 9876.");
  ASSERT_NE(preparar_rag(), nullptr);
  fs::remove(docs() / "a.txt");
  EXPECT_EQ(preparar_rag(), nullptr);
  // The saved files hold the text of the chunks, so the folder must disappear with the last
  // document; an empty store beside old files would keep the secret on disk.
  EXPECT_FALSE(fs::exists(RUTA_INDEX()));
  EXPECT_EQ(leer(RUTA_REGISTRO()), "{}");
  limpiar_lineas();
  EXPECT_EQ(preparar_rag(), nullptr) << "and the next start has no store either";
  EXPECT_TRUE(hay_linea("📄 Generando índice FAISS inicial (no existía índice)..."));
}

TEST_F(Indice, PdfDeImagenesDaUnaEntradaDeRegistroYNingunTrozo) {
  test::escribir_pdf_imagen(docs() / "escaneo.pdf");
  EXPECT_EQ(preparar_rag(), nullptr);
  auto reg = leer_registro();
  // The scan gives no chunk but is still recorded with its time. Without that entry, every start
  // would try to read the same PDF again.
  EXPECT_EQ(reg.size(), 1u);
  EXPECT_TRUE(reg.contains("escaneo.pdf"));
  EXPECT_TRUE(hay_linea("⚠️ No hay documentos para indexar (índice quedará vacío)."));
  // Not tried again while unchanged.
  escribir("a.txt", "algo");
  limpiar_lineas();
  preparar_rag();
  EXPECT_FALSE(hay_linea("🔄 Documento nuevo o modificado: escaneo.pdf"));
}

TEST_F(Indice, IndiceDanadoSeReconstruye) {
  escribir("a.txt", "uno");
  preparar_rag();
  // Only the vector file is damaged. The registry still calls a.txt unchanged, so the rebuild must
  // index every document and not just those that look new.
  test::escribir(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_INDICE, "basura");
  limpiar_lineas();
  auto vs = preparar_rag();
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al cargar índice FAISS existente: "));
  EXPECT_TRUE(hay_linea("   Intentando reconstruir desde cero con todos los documentos..."));
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->tamano(), 1u);
  // The rebuilt index loads again.
  limpiar_lineas();
  preparar_rag();
  EXPECT_TRUE(hay_linea("✔️ No hay documentos nuevos ni modificados."));
}

TEST_F(Indice, TextosQueNoCoincidenConElIndiceSeReconstruyen) {
  escribir("a.txt", "uno");
  preparar_rag();
  // This is valid JSON, but it lists no chunks while the index holds one vector. Texts and vectors
  // are paired by position, so a differing count has to make the load fail.
  test::escribir(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_TEXTOS, R"({"version":1,"dimension":1536,"trozos":[]})");
  limpiar_lineas();
  ASSERT_NE(preparar_rag(), nullptr);
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al cargar índice FAISS existente: "));
}

TEST_F(Indice, FalloDeEmbeddingsLlegaAlLlamadorYNoGuardaRegistro) {
  escribir("a.txt", "uno");
  preparar_rag();
  std::string registro_antes = leer(RUTA_REGISTRO());
  escribir("b.txt", "dos");
  // The queued error answers one request, the embedding of b.txt. The later preparation finds the
  // fake working again.
  ai_.push_error(fakes::kEmbeddings, fakes::FakeError::invalid_api_key());
  EXPECT_THROW(preparar_rag(), std::exception);
  // Had b.txt been recorded before its vectors were stored, the next run would take it for
  // unchanged and its text would never become searchable.
  EXPECT_EQ(leer(RUTA_REGISTRO()), registro_antes);
  // Next time the same file is found new again.
  limpiar_lineas();
  auto vs = preparar_rag();
  EXPECT_TRUE(hay_linea("🔄 Documento nuevo o modificado: b.txt"));
  EXPECT_EQ(vs->tamano(), 2u);
}

TEST_F(Indice, SinClienteDeOpenAIFalla) {
  openai::fijar_cliente(nullptr);
  EXPECT_THROW(preparar_rag(), std::runtime_error);
}

TEST_F(Indice, LotesDeEmbeddingsRespetanLosLimitesDeLaAPI) {
  // Vectors of 64 numbers keep the answers for thousands of chunks small.
  usar_embeddings_cortos(64);
  ClienteEmbeddings emb(openai::cliente());
  // 2100 short chunks: 2048 in the first request, the rest in a second.
  std::vector<Trozo> cortos;
  // These texts are tiny, so the number of inputs per request is the limit that splits them: 2048
  // + 52 = 2100.
  for (int i = 0; i < 2100; ++i) cortos.push_back({"trozo " + std::to_string(i), {"a.txt", "/a.txt"}});
  auto vs = AlmacenVectorial::desde_trozos(emb, cortos);
  auto reqs = ai_.requests("/embeddings");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ((*reqs[0].json_body)["input"].size(), 2048u);
  EXPECT_EQ((*reqs[1].json_body)["input"].size(), 52u);
  EXPECT_EQ(vs->tamano(), 2100u);
  EXPECT_EQ(vs->dimension(), 64u);
  // The query is the very vector the fake gives for that text, so any slip between the rows and
  // their texts would bring back another chunk.
  auto r = vs->buscar_por_vector(fakes::FakeOpenAI::embedding_for("trozo 1234", 64), 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].texto, "trozo 1234");

  // Long chunks: requests stay under the size budget.
  // Vectors are placed by their index, whatever order the answer lists them in.
  ai_.clear_requests();
  usar_embeddings_cortos(64, true);
  std::vector<Trozo> largos;
  // Each text has 891 to 893 bytes, 535690 in all. 600 inputs would fit one request by count, so
  // it is the byte limit that makes three or more requests necessary.
  for (int i = 0; i < 600; ++i) largos.push_back({std::to_string(i) + std::string(890, 'x'), {"b.txt", "/b.txt"}});
  auto vs2 = AlmacenVectorial::desde_trozos(emb, largos);
  auto reqs2 = ai_.requests("/embeddings");
  ASSERT_GE(reqs2.size(), 3u);
  size_t total = 0;
  for (const auto& q : reqs2) {
    size_t bytes = 0;
    for (const auto& t : (*q.json_body)["input"]) bytes += t.get<std::string>().size();
    EXPECT_LE(bytes, ClienteEmbeddings::MAX_BYTES_POR_PETICION);
    total += (*q.json_body)["input"].size();
  }
  // The sum over all requests shows that splitting neither drops a text nor sends one twice.
  EXPECT_EQ(total, 600u);
  auto r2 = vs2->buscar_por_vector(fakes::FakeOpenAI::embedding_for(largos[321].texto, 64), 1);
  EXPECT_EQ(r2[0].texto, largos[321].texto);
}

// Embeddings answers are read straight into flat buffers: every vector lands at the row
// its index names, whatever the order of items and keys; an answer that does not hold one
// vector of one dimension per text is an error, never a crash or a short store.
TEST_F(Indice, RespuestasDeEmbeddingsSeLeenOSeRechazan) {
  std::string cuerpo;
  // The hook holds a reference to cuerpo, so assigning a new body before a call is enough to
  // change the next answer.
  ai_.set_hook(fakes::kEmbeddings, [&cuerpo](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    fakes::FakeReply rep;
    rep.body = cuerpo;
    return rep;
  });
  ClienteEmbeddings emb(openai::cliente());
  const std::vector<std::string> dos = {"uno", "dos"};

  // The items come in reverse order, one has its vector before its index, and the other carries a
  // nested key that must be skipped. The numbers are exactly representable as float, which allows
  // the comparison with ==.
  cuerpo = R"({"object":"list","model":"m","data":[{"embedding":[3,4.5e0],"index":1,"object":"embedding"},)"
           R"({"object":"embedding","index":0,"extra":{"a":[1,2]},"embedding":[-1.25,0]}],"usage":{"total_tokens":2}})";
  EXPECT_EQ(emb.embed_documents(dos), (std::vector<std::vector<float>>{{-1.25f, 0.0f}, {3.0f, 4.5f}}));

  // Two texts are asked for, so the valid indexes are 0 and 1, each needed once. Some bodies are
  // invalid JSON; others parse well but break that rule or the shape of the vectors.
  // "basura_detras" already holds two good vectors and must still fail, and "profundo" nests 5000
  // lists, which could exhaust the stack of a recursive reader.
  const std::vector<std::pair<const char*, std::string>> malas = {
      {"sin_data", R"({"object":"list"})"},
      {"data_no_lista", R"({"data":{"index":0,"embedding":[1]}})"},
      {"falta_un_vector", R"({"data":[{"index":0,"embedding":[1,2]}]})"},
      {"indice_fuera", R"({"data":[{"index":0,"embedding":[1,2]},{"index":2,"embedding":[1,2]}]})"},
      {"indice_negativo", R"({"data":[{"index":-1,"embedding":[1,2]},{"index":1,"embedding":[1,2]}]})"},
      {"sin_indice", R"({"data":[{"embedding":[1,2]},{"index":1,"embedding":[1,2]}]})"},
      {"vector_vacio", R"({"data":[{"index":0,"embedding":[]},{"index":1,"embedding":[1,2]}]})"},
      {"dimensiones_distintas", R"({"data":[{"index":0,"embedding":[1,2]},{"index":1,"embedding":[1,2,3]}]})"},
      {"texto_en_vector", R"({"data":[{"index":0,"embedding":[1,"2"]},{"index":1,"embedding":[1,2]}]})"},
      {"lista_en_vector", R"({"data":[{"index":0,"embedding":[1,[2]]},{"index":1,"embedding":[1,2]}]})"},
      {"cortado", R"({"data":[{"index":0,"embedding":[1,2]},{"index":1,"embedding":[1,)"},
      {"basura_detras", R"({"data":[{"index":0,"embedding":[1]},{"index":1,"embedding":[2]}]} x)"},
      {"lista_arriba", R"([{"index":0,"embedding":[1]}])"},
      {"profundo", std::string(5000, '[') + std::string(5000, ']')},
  };
  for (const auto& [nombre, c] : malas) {
    SCOPED_TRACE(nombre);
    cuerpo = c;
    EXPECT_THROW(emb.embed_documents(dos), openai::ErrorOpenAI);
  }
}

// Answers go into the index one by one: a failure on a later one takes out what the
// earlier ones added.
TEST_F(Indice, UnFalloAMitadDeLosLotesDejaElAlmacenComoEstaba) {
  int llamadas = 0;
  ai_.set_hook(fakes::kEmbeddings, [&llamadas](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
    fakes::FakeReply rep;
    // The first call embeds the two starting chunks; the second and third are the two batches of
    // the large addition. Failing the third leaves 2048 vectors already received.
    if (++llamadas == 3) {
      rep.status = 401;
      rep.body = R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error",)"
                 R"("param":null,"code":"invalid_api_key"}})";
      return rep;
    }
    util::json data = util::json::array();
    // The item is built before push_back() inserts it, so data.size() is still the position it
    // will take: 0, 1, 2 and so on.
    for (const auto& t : (*r.json_body)["input"])
      data.push_back({{"object", "embedding"},
                      {"index", data.size()},
                      {"embedding", fakes::FakeOpenAI::embedding_for(t.get<std::string>(), 16)}});
    rep.body = util::json{{"object", "list"}, {"data", data}, {"model", "text-embedding-3-small"}}.dump();
    return rep;
  });
  ClienteEmbeddings emb(openai::cliente());
  auto vs = AlmacenVectorial::desde_trozos(
      emb, {{"manzanas rojas", {"f.txt", "/f.txt"}}, {"peras verdes", {"p.txt", "/p.txt"}}});
  const auto q = fakes::FakeOpenAI::embedding_for("peras verdes", 16);
  // Asking for 12 results from two chunks returns the whole store, so the comparison after the
  // failure covers everything in it.
  const auto antes = vs->buscar_por_vector(q, 12);
  ASSERT_EQ(antes.size(), 2u);

  // 2100 chunks: the first answer (2048 vectors) comes, the second fails.
  std::vector<Trozo> muchos;
  for (int i = 0; i < 2100; ++i) muchos.push_back({"trozo " + std::to_string(i), {"m.txt", "/m.txt"}});
  EXPECT_THROW(vs->agregar_trozos(muchos), std::exception);
  // Exactly three calls also means that the 401 was not tried again.
  EXPECT_EQ(llamadas, 3);
  EXPECT_EQ(vs->tamano(), 2u);
  auto despues = vs->buscar_por_vector(q, 12);
  ASSERT_EQ(despues.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(despues[i].texto, antes[i].texto);
    // Exact equality is right here: the same vectors are scored against the same query, so any
    // difference would mean that the stored data had changed.
    EXPECT_EQ(despues[i].distancia, antes[i].distancia);
  }
  // Saving and loading shows that texts and vectors were rolled back together. Had only one side
  // been undone, the loaded store would not match.
  vs->guardar(base() / "idx");
  EXPECT_EQ(AlmacenVectorial::cargar(base() / "idx", emb)->tamano(), 2u);
}

TEST_F(Indice, GuardarYCargarConservaBusquedas) {
  ClienteEmbeddings emb(openai::cliente());
  std::vector<Trozo> t = {{"manzanas rojas", {"f.txt", "/f.txt"}},
                          {"coches azules", {"c.txt", "/c.txt"}},
                          {"perros grandes", {"p.txt", "/p.txt"}}};
  auto vs = AlmacenVectorial::desde_trozos(emb, t);
  vs->guardar(base() / "idx");
  auto cargado = AlmacenVectorial::cargar(base() / "idx", emb);
  ASSERT_EQ(cargado->tamano(), 3u);
  // Each query runs on both stores, and the results must agree rank by rank, so the load has to
  // keep each vector with its own text and path.
  for (const auto& q : {"coches", "perros", "manzanas"}) {
    auto a = vs->buscar_similares(q, 3);
    auto b = cargado->buscar_similares(q, 3);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].texto, b[i].texto);
      EXPECT_EQ(a[i].metadata.ruta, b[i].metadata.ruta);
    }
  }
  EXPECT_EQ(cargado->buscar_similares("coches", 12).size(), 3u) << "k is capped by the store size";
}

// The search scores every stored vector at once; it must find what FAISS's own exact
// search finds, in the same order, for a store built in batches and for one loaded back,
// with a duplicate and the query itself stored.
TEST_F(Indice, LaBusquedaDaLoMismoQueLaBusquedaExactaDeFaiss) {
  const size_t n = 3000, d = 96;
  // The fixed seed gives the same data on each run with one standard library, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::normal_distribution<float> nd(0.0f, 3.0f);
  std::vector<std::vector<float>> vs(n, std::vector<float>(d));
  std::vector<Trozo> trozos(n);
  for (size_t i = 0; i < n; ++i) {
    for (auto& x : vs[i]) x = nd(rng) + 40.0f;  // far from the origin: large norms
    trozos[i].texto = "trozo " + std::to_string(i);
  }
  vs[2500] = vs[17];  // a duplicate, later than its original
  ClienteEmbeddings emb(openai::cliente());
  // The first 1000 vectors build the store and the other 2000 are added afterwards. The duplicate
  // pair, 17 and 2500, thus falls on both sides of that boundary.
  auto almacen = AlmacenVectorial::desde_vectores(emb, std::vector<Trozo>(trozos.begin(), trozos.begin() + 1000),
                                                  std::vector<std::vector<float>>(vs.begin(), vs.begin() + 1000));
  almacen->agregar_vectores(std::vector<Trozo>(trozos.begin() + 1000, trozos.end()),
                            std::vector<std::vector<float>>(vs.begin() + 1000, vs.end()));
  almacen->guardar(base() / "idx");
  auto cargado = AlmacenVectorial::cargar(base() / "idx", emb);

  // IndexFlatL2 compares the query with every vector and returns squared distances. It numbers
  // vectors in the order they are added, so id i stands for "trozo i".
  faiss::IndexFlatL2 referencia(static_cast<faiss::Index::idx_t>(d));
  for (const auto& v : vs) referencia.add(1, v.data());
  // Two stored vectors and eight fresh random ones make ten queries, covering exact hits as well
  // as points that are not in the store.
  std::vector<std::vector<float>> consultas = {vs[17], vs[1234]};
  for (int i = 0; i < 8; ++i) {
    std::vector<float> q(d);
    for (auto& x : q) x = nd(rng) + 40.0f;
    consultas.push_back(q);
  }
  const size_t k = 12;
  for (size_t c = 0; c < consultas.size(); ++c) {
    std::vector<float> dist(k);
    std::vector<faiss::Index::idx_t> ids(k);
    referencia.search(1, consultas[c].data(), static_cast<faiss::Index::idx_t>(k), dist.data(), ids.data());
    for (const auto* a : {almacen.get(), cargado.get()}) {
      auto r = a->buscar_por_vector(consultas[c], k);
      ASSERT_EQ(r.size(), k);
      for (size_t i = 0; i < k; ++i) {
        // Both sides round differently: distances agree to float precision of the norms.
        EXPECT_NEAR(r[i].distancia, dist[i], 1e-4f * (dist[i] + 96.0f * 1600.0f)) << "consulta " << c << " #" << i;
        // Texts are compared only where the reference's next distance is more than 1.0 larger,
        // since near ties may swap places through rounding. The last rank has no next distance and
        // is left out.
        if (i + 1 < k && dist[i + 1] - dist[i] > 1.0f) {
          EXPECT_EQ(r[i].texto, "trozo " + std::to_string(ids[i])) << "consulta " << c << " #" << i;
        }
      }
    }
  }
  // The stored query and its duplicate come first, at distance zero up to rounding (never
  // below it).
  auto propio = almacen->buscar_por_vector(vs[17], 2);
  ASSERT_EQ(propio.size(), 2u);
  // Both vectors are identical, so their distances tie and either one may come first.
  EXPECT_THAT((std::vector<std::string>{propio[0].texto, propio[1].texto}),
              ::testing::UnorderedElementsAre("trozo 17", "trozo 2500"));
  for (const auto& r : propio) {
    // Squared norms here are about 96 × (1600 + 9) = 154464, where neighbouring floats lie 1/64
    // apart. A distance formed from such large terms can miss zero slightly, hence the margin of
    // 0.5.
    EXPECT_GE(r.distancia, 0.0f);
    EXPECT_LT(r.distancia, 0.5f);
  }
}

TEST_F(Indice, LineasDeProgresoAlIndexarMucho) {
  // A zero interval lets every step print its line; with the usual pause, three small files would
  // finish before the next line was due.
  fijar_intervalo_progreso(0);
  for (int i = 0; i < 3; ++i) escribir("d" + std::to_string(i) + ".txt", "documento " + std::to_string(i));
  preparar_rag();
  // The interval is not part of the fixture, so it is set back for the tests that follow in the
  // same process.
  fijar_intervalo_progreso(2.0);
  EXPECT_TRUE(hay_linea("⏳ Leyendo documentos: 1/3"));
  EXPECT_TRUE(hay_linea("⏳ Leyendo documentos: 3/3"));
  EXPECT_TRUE(hay_linea("💾 Índice FAISS creado/reconstruido y guardado."));
}

TEST_F(Indice, PreparacionesSeSerializanEntreHilos) {
  escribir("a.txt", "uno");
  // The future is declared outside the block on purpose. A future from std::async waits for its
  // task when destroyed; inside the block it would be destroyed before lk and wait for a thread
  // that needs the lock still held here.
  std::future<AlmacenPtr> f;
  {
    std::lock_guard<std::recursive_mutex> lk(mutex_indice());
    // launch::async forces a separate thread. The mutex is recursive, so a preparation on this
    // thread would simply pass through it and prove nothing.
    f = std::async(std::launch::async, [] { return preparar_rag(); });
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Nothing may reach the disk before the lock is taken.
    EXPECT_FALSE(fs::exists(RUTA_INDEX()));
  }
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(f.get(), nullptr);

  // Several at once leave one consistent index.
  escribir("b.txt", "dos");
  std::vector<std::future<AlmacenPtr>> fs_;
  // All four find b.txt waiting. They must run one after another, or their saves could mix and
  // b.txt could end up indexed twice.
  for (int i = 0; i < 4; ++i) fs_.push_back(std::async(std::launch::async, [] { return preparar_rag(); }));
  for (auto& x : fs_) EXPECT_NE(x.get(), nullptr);
  limpiar_lineas();
  auto vs = preparar_rag();
  EXPECT_TRUE(hay_linea("✔️ No hay documentos nuevos ni modificados."));
  // Two chunks, one per file, show that the four runs did not add b.txt more than once.
  EXPECT_EQ(vs->tamano(), 2u);
}

}  // namespace
}  // namespace kelo::rag_utils
