// The knowledge base through the real binary over MQTT: a document question answered
// with the exact row of a workbook, a note that is appended and indexed, printing the
// last answer, questions during a slow first build, and an index that after an edit and
// 30 notes holds what a rebuild holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "kelo/conversation/openai_cliente.h"
#include "rag_utils/almacen.h"
#include "support/archivos.h"
#include "support/prueba_e2e.h"
#include "unit/rag_utils/documentos_prueba.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string BASE = "kelo/prueba-docs";

// Copies files and folders keeping the modification times (the registry compares them).
void copiar_con_fechas(const fs::path& de, const fs::path& a) {
  fs::copy(de, a, fs::copy_options::recursive);
  if (fs::is_directory(de)) {
    for (const auto& e : fs::recursive_directory_iterator(de))
      fs::last_write_time(a / fs::relative(e.path(), de), fs::last_write_time(e.path()));
  }
  fs::last_write_time(a, fs::last_write_time(de));
}

class ConocimientoE2E : public PruebaE2E {
 protected:
  ConocimientoE2E() : PruebaE2E({.tema = BASE}) {}

  // Three documents in the documents folder before the first start.
  OpcionesKelo opciones() const {
    OpcionesKelo op = PruebaE2E::opciones();
    op.preparar = [](const fs::path& base) {
      fs::path d = base / "documentos";
      escribir_xlsx_simple(d / "clientes.xlsx",
                           {{"Clientes",
                             {{std::string("Número"), std::string("Nombre"), std::string("Ciudad")},
                              {Numero{"4521.0"}, std::string("Juan Pérez"), std::string("Monterrey")},
                              {Numero{"4522.0"}, std::string("Ana López"), std::string("Puebla")}}}});
      escribir_docx(d / "contrato.docx", docx_parrafo("Contrato de mantenimiento anual.") +
                                             docx_tabla({{"Servicio", "Precio"}, {"Revisión", "1500"}}));
      escribir_pdf_texto(d / "factura.pdf", {{"Factura 88", "Total: 2300 pesos"}});
    };
    return op;
  }
};

TEST_F(ConocimientoE2E, PreguntaConCodigoNotaEImpresion) {
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 60)) << kelo.salida();
  EXPECT_TRUE(fs::exists(kelo.base_dir() / "faiss_index"));
  auto reg = util::json::parse(leer(kelo.base_dir() / "registro_docs.json"));
  EXPECT_EQ(reg.size(), 3u);

  // A document question with a customer number stored as a decimal.
  ai_.push_chat("El cliente 4521 es Juan Pérez, de Monterrey.");
  ASSERT_TRUE(mqtt().publish(tema("cmd"), R"({"text": "¿Quién es el cliente 4521?", "mode": "docs_only"})"));
  auto r = respuesta([](const std::string& p) { return p == "El cliente 4521 es Juan Pérez, de Monterrey."; });
  ASSERT_TRUE(r) << kelo.salida();
  bool visto = false;
  for (const auto& q : ai_.requests("/chat/completions")) {
    const auto& msgs = (*q.json_body)["messages"];
    if (msgs.size() != 1) continue;
    std::string prompt = msgs[0]["content"];
    if (prompt.find("[EXACTO 1] (clientes.xlsx (Hoja: Clientes)) 4521 | Juan Pérez | Monterrey") != std::string::npos) {
      visto = true;
      EXPECT_EQ((*q.json_body)["model"], "gpt-4.1-mini");
      EXPECT_NE(prompt.find("PREGUNTA ACTUAL DEL USUARIO:\n¿Quién es el cliente 4521?\n"), std::string::npos);
    }
  }
  EXPECT_TRUE(visto) << "no document prompt held the exact row";
  EXPECT_TRUE(kelo.esperar_linea("  [E1] Fuente: clientes.xlsx (Hoja: Clientes)", 5));

  // A simple note is appended and indexed.
  ASSERT_TRUE(mqtt().publish(tema("cmd"), "anota que le debo 50 a Luis"));
  ASSERT_TRUE(respuesta([](const std::string& p) { return p == "Listo, ya lo anoté."; })) << kelo.salida();
  std::string notas = leer(kelo.base_dir() / "documentos" / "notas_kelo.txt");
  EXPECT_TRUE(std::regex_match(notas, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] le debo 50 a Luis\n)")))
      << notas;
  EXPECT_TRUE(kelo.esperar_linea("🔄 Documento nuevo o modificado: notas_kelo.txt", 5)) << kelo.salida();
  EXPECT_TRUE(kelo.esperar_linea("📚 RAG recargado después de agregar una nota simple.", 5));
  EXPECT_TRUE(util::json::parse(leer(kelo.base_dir() / "registro_docs.json")).contains("notas_kelo.txt"));

  // Printing the last answer: a file in Downloads handed to lp.
  ASSERT_TRUE(mqtt().publish(tema("cmd"), "imprímelo"));
  ASSERT_TRUE(respuesta([](const std::string& p) {
    return p == "He enviado a imprimir la última información que te di.";
  })) << kelo.salida();
  fs::path descargas = kelo.home_dir() / "Downloads";
  std::vector<fs::path> archivos;
  for (const auto& e : fs::directory_iterator(descargas)) archivos.push_back(e.path());
  ASSERT_EQ(archivos.size(), 1u);
  EXPECT_TRUE(std::regex_match(archivos[0].filename().string(), std::regex(R"(KELO_\d{8}_\d{6}\.txt)")));
  EXPECT_EQ(leer(archivos[0]), "El cliente 4521 es Juan Pérez, de Monterrey.");
  EXPECT_NE(leer(kelo.fakebin_log()).find("lp\t" + archivos[0].string() + "\n"), std::string::npos)
      << leer(kelo.fakebin_log());
  EXPECT_TRUE(ai_.rejected().empty());
}

TEST_F(ConocimientoE2E, SegundoArranqueCargaElIndiceSinReembeber) {
  auto op = opciones();
  // The state kept for a second start of the same program folder.
  CarpetaTemporal carpeta_guardado("kelo-e2e-docs");
  const fs::path guardado = carpeta_guardado.ruta();
  {
    ProcesoKelo kelo(op);
    kelo.iniciar();
    ASSERT_TRUE(kelo.esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 60)) << kelo.salida();
    // Copied once the program has ended: a running one may still be saving beside the
    // index (the text cache of the exact-code search).
    kelo.terminar();
    for (const char* n : {"documentos", "faiss_index", "registro_docs.json"})
      copiar_con_fechas(kelo.base_dir() / n, guardado / n);
  }
  size_t embeddings = ai_.count("/embeddings");
  op.preparar = [&](const fs::path& base) {
    for (const char* n : {"documentos", "faiss_index", "registro_docs.json"}) copiar_con_fechas(guardado / n, base / n);
  };
  ProcesoKelo kelo(op);
  kelo.iniciar();
  ASSERT_TRUE(kelo.esperar_linea("✔️ No hay documentos nuevos ni modificados.", 60)) << kelo.salida();
  EXPECT_EQ(ai_.count("/embeddings"), embeddings);
}

// 200 documents and a subfolder: the subfolder's documents are left out with one line; a
// later update of the index (after a note) shows its progress beside the status word on
// MQTT and clears it at the end.
TEST_F(ConocimientoE2E, ElIndiceMuestraSuAvanceYOmiteLasSubcarpetas) {
  OpcionesKelo op = PruebaE2E::opciones();
  op.preparar = [](const fs::path& base) {
    const fs::path d = base / "documentos";
    fs::create_directories(d / "viejos" / "2023");
    for (int i = 0; i < 200; ++i)
      escribir(d / ("doc_" + std::to_string(i) + ".txt"), "Documento número " + std::to_string(i) + ".\n");
    escribir(d / "viejos" / "acta.txt", "Acta vieja.\n");
    escribir(d / "viejos" / "2023" / "recibo.txt", "Recibo viejo.\n");
    escribir(d / "viejos" / "foto.jpg", "no es un documento");
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 60)) << kelo.salida();
  EXPECT_EQ(util::json::parse(leer(kelo.base_dir() / "registro_docs.json")).size(), 200u);
  const std::string omitidos =
      "ℹ️ Se omitieron 2 documentos dentro de subcarpetas de 'documentos': solo se leen los archivos que están "
      "directamente en la carpeta.";
  EXPECT_EQ(kelo.contar(omitidos), 1u) << kelo.salida();

  // The start-up build may begin before MQTT is connected: the update after a note is
  // watched from its start.
  mqtt().clear();
  ASSERT_TRUE(mqtt().publish(tema("cmd"), "anota que el gas se paga el lunes"));
  ASSERT_TRUE(respuesta([](const std::string& p) { return p == "Listo, ya lo anoté."; })) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("📚 RAG recargado después de agregar una nota simple.", 30)) << kelo.salida();
  const std::string fin = "Indexando documentos: 201/201";
  ASSERT_TRUE(mensaje(
      "status", [&](const std::string& p) { return p.find(fin) != std::string::npos; }, 30s));
  ASSERT_TRUE(esperar_estado("inactivo", 30s)) << kelo.salida();

  // The details published, in order, with their state words.
  std::vector<std::pair<std::string, std::string>> detalles;
  for (const auto& m : mqtt().messages()) {
    if (m.topic != tema("status")) continue;
    auto j = util::json::parse(m.payload);
    if (j.contains("detail")) detalles.emplace_back(j["state"], j["detail"]);
  }
  std::vector<size_t> indexando;
  for (size_t i = 0; i < detalles.size(); ++i)
    if (detalles[i].second.rfind("Indexando documentos: ", 0) == 0) indexando.push_back(i);
  ASSERT_GE(indexando.size(), 3u) << kelo.salida();
  EXPECT_LE(indexando.size(), 102u);  // at most once per hundredth
  EXPECT_EQ(detalles[indexando.front()].second, "Indexando documentos: 0/201");
  EXPECT_EQ(detalles[indexando.back()].second, fin);
  for (size_t i : indexando) {
    // The state word is the one of the turn that wrote the note.
    EXPECT_EQ(detalles[i].first, "pensando") << detalles[i].second;
  }
  // Cleared once the update ended.
  ASSERT_LT(indexando.back() + 1, detalles.size());
  EXPECT_EQ(detalles[indexando.back() + 1], (std::pair<std::string, std::string>{"pensando", ""}));
  EXPECT_EQ(kelo.contar(omitidos), 1u) << kelo.salida();  // once per start
}

// A first build whose embeddings take 1 s per request, the second request held until the
// test has asked: the date is told meanwhile, a document question hears how far the reading
// has come, and the progress beside the status word counts the chunks embedded, through the
// questions, until the build ends.
TEST_F(ConocimientoE2E, PreguntasDuranteUnaPrimeraConstruccionLenta) {
  OpcionesKelo op = PruebaE2E::opciones();
  op.preparar = [](const fs::path& base) {
    fs::create_directories(base / "documentos");
    for (int d = 0; d < 4; ++d) {
      std::string texto;
      for (int i = 0; i < 230; ++i)
        texto += "Documento " + std::to_string(d) + ", apartado " + std::to_string(i) + ". " + std::string(840, 'x') +
                 "\n\n";
      escribir(base / "documentos" / ("manual_" + std::to_string(d) + ".txt"), texto);
    }
  };
  std::mutex m;
  std::condition_variable cv;
  bool abierto = false;
  int peticiones = 0;
  ai_.set_delay(fakes::kEmbeddings, 1000ms);
  ai_.set_hook(fakes::kEmbeddings, [&](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    std::unique_lock<std::mutex> lk(m);
    if (++peticiones >= 2) cv.wait_for(lk, 120s, [&] { return abierto; });
    return std::nullopt;
  });
  auto abrir = [&] {
    {
      std::lock_guard<std::mutex> lk(m);
      abierto = true;
    }
    cv.notify_all();
  };
  struct Abrir {
    std::function<void()> f;
    ~Abrir() { f(); }
  } al_salir{abrir};

  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo)) << kelo.salida();
  // The first request's chunks are in: the detail counts them.
  static const std::regex trozos(R"(Indexando documentos: (\d+)/(\d+) trozos)");
  auto con_trozos = mensaje("status", [](const std::string& p) {
    std::smatch mt;
    return std::regex_search(p, mt, trozos) && std::stoul(mt[1].str()) > 0;
  });
  ASSERT_TRUE(con_trozos) << kelo.salida();

  std::string fecha = pedir(kelo, "¿Qué fecha es hoy?");
  EXPECT_EQ(fecha.rfind("Hoy es ", 0), 0u) << fecha;
  ASSERT_TRUE(mqtt().publish(tema("cmd"), R"({"text": "¿Qué dice el manual del apartado 3?", "mode": "docs_only"})"));
  auto leyendo =
      respuesta([](const std::string& p) { return p.rfind("Todavía estoy leyendo tus documentos: ", 0) == 0; });
  ASSERT_TRUE(leyendo) << kelo.salida();
  EXPECT_TRUE(std::regex_match(leyendo->payload, std::regex(R"(Todavía estoy leyendo tus documentos: [0-3] de 4\.)")))
      << leyendo->payload;
  EXPECT_EQ(kelo.contar("💾 Índice FAISS creado/reconstruido y guardado."), 0u) << "all this during the build";

  // The questions' states kept the detail beside them: once shown, every status carries it.
  bool visto = false;
  std::set<std::string> estados_con_detalle;
  for (const auto& msg : mqtt().messages()) {
    if (msg.topic != tema("status")) continue;
    auto j = util::json::parse(msg.payload);
    const std::string detalle = j.value("detail", std::string());
    visto = visto || std::regex_match(detalle, trozos);
    if (!visto) continue;
    EXPECT_TRUE(std::regex_match(detalle, trozos)) << msg.payload;
    estados_con_detalle.insert(j.value("state", std::string()));
  }
  EXPECT_TRUE(estados_con_detalle.count("pensando")) << "the questions' turns were seen";

  mqtt().clear();
  abrir();
  ASSERT_TRUE(kelo.esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 120)) << kelo.salida();
  ASSERT_TRUE(mensaje("status", [](const std::string& p) {
    auto e = util::json::parse(p);
    return e.value("detail", std::string("-")).empty();
  }));
  std::vector<std::string> vistos;
  for (const auto& msg : mqtt().messages())
    if (msg.topic == tema("status")) vistos.push_back(util::json::parse(msg.payload).value("detail", std::string()));
  ASSERT_GE(vistos.size(), 2u);
  EXPECT_TRUE(std::regex_match(vistos[vistos.size() - 2], std::regex(R"(Indexando documentos: (\d+)/\1 trozos)")))
      << vistos[vistos.size() - 2];

  // A document question now gets its answer from the documents.
  ai_.push_chat("El apartado 3 habla de la caldera.");
  ASSERT_TRUE(mqtt().publish(tema("cmd"), R"({"text": "¿Qué dice el manual del apartado 3?", "mode": "docs_only"})"));
  EXPECT_TRUE(respuesta([](const std::string& p) { return p == "El apartado 3 habla de la caldera."; }))
      << kelo.salida();
}

// Texts of the chunks that count in a stored index, per source.
std::map<std::string, std::vector<std::string>> indice_guardado(const fs::path& carpeta, const std::string& clave,
                                                                const std::string& url) {
  rag_utils::ClienteEmbeddings emb(std::make_shared<conversation::ClienteOpenAI>(clave, url));
  std::map<std::string, std::vector<std::string>> m;
  for (const auto& t : rag_utils::AlmacenVectorial::cargar(carpeta, emb)->trozos())
    m[t.metadata.source].push_back(t.texto);
  return m;
}

// An edited price and 30 notes through the running program, then a restart: the stored
// index holds, chunk for chunk, what a build from scratch of the same documents holds, and
// the old price is gone from its files.
TEST_F(ConocimientoE2E, TrasUnaEdicionYTreintaNotasElIndiceEsElDeUnaReconstruccion) {
  OpcionesKelo op = PruebaE2E::opciones();
  op.preparar = [](const fs::path& base) {
    fs::create_directories(base / "documentos");
    escribir(base / "documentos" / "precios.txt", "El kilo de tomate cuesta 30 pesos.\n");
    escribir(base / "documentos" / "horario.txt", "La tienda abre de 9 a 18.\n");
  };
  CarpetaTemporal carpeta_guardado("kelo-e2e-docs");
  const fs::path guardado = carpeta_guardado.ruta();
  const char* const estado[] = {"documentos", "faiss_index", "registro_docs.json"};
  {
    ProcesoKelo kelo(op);
    ASSERT_TRUE(arrancar(kelo));
    ASSERT_TRUE(kelo.esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 60)) << kelo.salida();
    escribir(kelo.base_dir() / "documentos" / "precios.txt", "El kilo de tomate cuesta 45 pesos.\n");
    fs::last_write_time(kelo.base_dir() / "documentos" / "precios.txt",
                        fs::last_write_time(kelo.base_dir() / "documentos" / "precios.txt") + 5s);
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(pedir(kelo, "anota que el pedido " + std::to_string(i) + " llega el lunes"), "Listo, ya lo anoté.");
      // Each note's index update has ended (the lines are seen once each, from the start).
      size_t vistas = 0;
      ASSERT_TRUE(kelo.esperar(
          [&](const std::string& l) {
            vistas += l.find("📚 RAG recargado después de agregar una nota simple.") != std::string::npos;
            return vistas >= static_cast<size_t>(i + 1);
          },
          30))
          << kelo.salida();
    }
    kelo.terminar();
    for (const char* n : estado) copiar_con_fechas(kelo.base_dir() / n, guardado / n);
  }
  std::map<std::string, std::vector<std::string>> tras_reinicio;
  {
    op.preparar = [&](const fs::path& base) {
      for (const char* n : estado) copiar_con_fechas(guardado / n, base / n);
    };
    ProcesoKelo kelo(op);
    ASSERT_TRUE(arrancar(kelo));
    ASSERT_TRUE(kelo.esperar_linea("✔️ No hay documentos nuevos ni modificados.", 60)) << kelo.salida();
    kelo.terminar();
    tras_reinicio = indice_guardado(kelo.base_dir() / "faiss_index", ai_.api_key(), ai_.base_url());
    for (const auto& e : fs::directory_iterator(kelo.base_dir() / "faiss_index"))
      if (e.path().extension() == ".json") {
        EXPECT_EQ(leer(e.path()).find("30 pesos"), std::string::npos) << e.path();
      }
  }
  {
    op.preparar = [&](const fs::path& base) { copiar_con_fechas(guardado / "documentos", base / "documentos"); };
    ProcesoKelo kelo(op);
    ASSERT_TRUE(arrancar(kelo));
    ASSERT_TRUE(kelo.esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 60)) << kelo.salida();
    kelo.terminar();
    auto reconstruido = indice_guardado(kelo.base_dir() / "faiss_index", ai_.api_key(), ai_.base_url());
    EXPECT_EQ(tras_reinicio, reconstruido);
    ASSERT_EQ(reconstruido.size(), 3u);
    EXPECT_EQ(reconstruido["precios.txt"], std::vector<std::string>{"El kilo de tomate cuesta 45 pesos."});
  }
}

}  // namespace
}  // namespace kelo::test
