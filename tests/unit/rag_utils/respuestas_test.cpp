// Document answers: code extraction, exact search with its caps and cache, the prompt,
// and the whole answer against the OpenAI fake.
#include "rag_utils/respuestas.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "rag_utils/indice.h"
#include "rag_utils/libro.h"
#include "unit/rag_utils/documentos_prueba.h"
#include "unit/rag_utils/entorno_rag.h"

namespace kelo::rag_utils {
namespace {

namespace fs = std::filesystem;
using test::Numero;

// Checks how a question about the documents becomes an answer, starting with the small text
// functions and ending with the whole path. The first tests call those functions directly. Exacta
// then searches real files for the codes in a question and counts how often they are read or
// served from the cache. Respuesta runs everything together: exact matches and the nearest chunks
// go into one prompt, and the model's reply comes back trimmed. An empty optional means that there
// is no answer, while errors the user can act on are thrown instead.
TEST(Codigos, Extraccion) {
  struct C {
    std::string texto;
    std::vector<std::string> esperado;
  };
  // A code is a run of 3 to 20 digits with no letter, digit or underscore touching it. Longer runs
  // are dropped whole, not cut, so 21 digits give nothing. A dot or hyphen does separate: in
  // "1.234.567" the 1 is too short and the other two count. Repeats are kept once, in order of
  // first appearance, and codes stay text so that "0042" keeps its zeros.
  const std::vector<C> casos = {
      {"", {}},
      {"sin números", {}},
      {"el 12 no cuenta", {}},
      {"cliente 4521 y otra vez 4521, luego 0042", {"4521", "0042"}},
      {"123456789012345678901", {}},
      {"12345678901234567890", {"12345678901234567890"}},
      {"1.234.567", {"234", "567"}},
      {"A-1234-56", {"1234"}},
      {"abc123 123abc 123_4 _123", {}},
      {"(555) 123 4567", {"555", "123", "4567"}},
  };
  for (const auto& c : casos) EXPECT_EQ(extraer_codigos_potenciales(c.texto), c.esperado) << c.texto;
  // With limits 2 and 3, "1234" is too long and is left out rather than shortened to "123".
  EXPECT_EQ(extraer_codigos_potenciales("12 123 1234", 2, 3), (std::vector<std::string>{"12", "123"}));
}

TEST(Codigos, CeldasNormalizadas) {
  EXPECT_EQ(_normalizar_celda_excel(Celda{}), "");
  // A whole number stored as a decimal loses its ".0", so a cell holding 4521.0 can match the code
  // 4521 in a question.
  EXPECT_EQ(_normalizar_celda_excel(Celda::decimal(4521.0)), "4521");
  EXPECT_EQ(_normalizar_celda_excel(Celda::decimal(4521.5)), "4521.5");
  // 1e20 is beyond the range of a 64-bit integer, so the digits cannot come from a plain integer
  // cast, and an exponent would not match a typed number.
  EXPECT_EQ(_normalizar_celda_excel(Celda::decimal(1e20)), "100000000000000000000");
  EXPECT_EQ(_normalizar_celda_excel(Celda::entero("4521")), "4521");
  EXPECT_EQ(_normalizar_celda_excel(Celda::de_texto("  hola ")), "hola");
  EXPECT_EQ(_normalizar_celda_excel(Celda::de_booleano(false)), "False");
  EXPECT_EQ(_normalizar_celda_excel(Celda::fecha("2024-01-05 00:00:00")), "2024-01-05 00:00:00");
  // The plain text form keeps the ".0". The two functions must not be swapped, since only the
  // normalised one suits code search.
  EXPECT_EQ(texto_plano_celda(Celda::decimal(4521.0)), "4521.0");
}

TEST(Conversacion, ConfirmacionCorta) {
  // Case, outer spaces and punctuation do not matter, and "si" counts with or without its accent.
  for (const char* si :
       {"sí", "si", "Sí, claro", "dime más", "Sigue", "  OK  ", "vale", "sin duda", "adelante", "está bien"})
    EXPECT_TRUE(es_confirmacion_corta(si)) << si;
  // Beginning with a confirming phrase is not enough: "sigue" confirms, but "sigue con el tema"
  // carries content of its own and has to be handled as a question.
  for (const char* no : {"", "no", "sigue con el tema", "¿y el contrato?", "perfecto", "dime más cosas ya"})
    EXPECT_FALSE(es_confirmacion_corta(no)) << no;
}

TEST(Conversacion, Historial) {
  EXPECT_EQ(formatear_historial({}), "No hay historial previo relevante.");
  HistorialSimple h;
  // Odd numbers come from the user and even ones from the assistant. Of the nine messages only the
  // last six, m4 to m9, may appear, oldest first.
  for (int i = 1; i <= 9; ++i) h.emplace_back(i % 2 ? "usuario" : "asistente", "m" + std::to_string(i));
  EXPECT_EQ(formatear_historial(h),
            "Asistente: m4\nUsuario: m5\nAsistente: m6\nUsuario: m7\nAsistente: m8\nUsuario: m9");
  // A role other than "usuario" is labelled as the assistant rather than dropped.
  EXPECT_EQ(formatear_historial({{"otro", "x"}}), "Asistente: x");
}

TEST(Conversacion, PromptCaracterPorCaracter) {
  // The whole prompt is fixed here, spaces and line breaks included, so any change of wording has
  // to be made in both places. The context ends in two line breaks and the template adds a third,
  // which gives the blank lines before the closing rule.
  const std::string esperado =
      "\nEres una IA que responde basándote EXCLUSIVAMENTE en los documentos locales.\n\n"
      "======= HISTORIAL RECIENTE DE LA CONVERSACIÓN =======\n"
      "Usuario: hola\n"
      "=====================================================\n\n"
      "Ten en cuenta el historial solo para entender el tema y la intención del usuario,\n"
      "pero TODOS los datos concretos deben venir del CONTEXTO de documentos.\n\n"
      "================ CONTEXTO DE DOCUMENTOS ================\n"
      "[EXACTO 1] (a.txt) x\n\n\n"
      "========================================================\n\n"
      "INSTRUCCIONES IMPORTANTES:\n"
      "- Usa SOLO los datos del contexto documental para hechos concretos.\n"
      "- Está permitido resumir, interpretar y deducir cosas lógicas del texto,\n"
      "  por ejemplo:\n"
      "  * quién es el protagonista,\n"
      "  * quién puede salvar el bosque,\n"
      "  * quién trabaja más horas,\n"
      "  * etc.\n"
      "- Si hay horarios (ej: 7am a 9pm), interpreta correctamente las horas y calcula la duración.\n"
      "- Si hay números (horas, precios, cantidades, salarios, deudas), PUEDES y DEBES realizar cálculos\n"
      "  matemáticos sencillos (sumar, restar, multiplicar, dividir) para responder.\n"
      "- Este tipo de preguntas son SOLO ejercicios basados en el texto, no asesoría legal ni laboral.\n"
      "- Si la información realmente NO aparece en los documentos y no se puede deducir de ninguna forma,\n"
      "  responde EXACTAMENTE: \"No está en los documentos\".\n"
      "- NO inventes datos que contradigan el texto.\n"
      "- IMPORTANTE: No uses frases genéricas como\n"
      "  \"Lo siento, pero no puedo ayudarte con esta solicitud\"\n"
      "  ni \"no puedo responder a esa pregunta\". \n"
      "  Si no puedes responder con el contexto, usa solo:\n"
      "  \"No está en los documentos\".\n\n"
      "PREGUNTA ACTUAL DEL USUARIO:\n"
      "¿Qué dice?\n\n"
      "RESPUESTA (en español, clara, y si es posible explica tu razonamiento):\n";
  EXPECT_EQ(construir_prompt("[EXACTO 1] (a.txt) x\n\n", "¿Qué dice?", "Usuario: hola"), esperado);
}

TEST(BusquedaTexto, VentanaDe60CaracteresRecortadaAlInicio) {
  std::string texto = "4521 es el código.\nLuego viene " + std::string(100, 'a') + " 4521 " + std::string(100, 'b');
  auto r = _buscar_en_texto_por_codigos(texto, {"4521"}, 20, "f.txt");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].first, "f.txt");
  // After the code come 14 characters up to the full stop, the line break turned into a space, and
  // the 12 of "Luego viene ", 27 in all; that leaves 33 of the 60 for the letter a. Counted in
  // bytes, the accented ó would take two and only 32 would fit.
  EXPECT_EQ(r[0].second, "4521 es el código. Luego viene " + std::string(33, 'a'));
  // The window is 60 characters (not bytes) on each side.
  EXPECT_EQ(r[1].second, std::string(59, 'a') + " 4521 " + std::string(59, 'b'));
  // Empty text or an empty list of codes gives no result, not an error.
  EXPECT_TRUE(_buscar_en_texto_por_codigos("", {"1"}, 20, "f").empty());
  EXPECT_TRUE(_buscar_en_texto_por_codigos("123", {}, 20, "f").empty());
  std::string muchas;
  for (int i = 0; i < 30; ++i) muchas += "código 777\n";
  // The text holds 30 matches, and the limit of 20 passed in cuts the list.
  EXPECT_EQ(_buscar_en_texto_por_codigos(muchas, {"777"}, 20, "f").size(), 20u);
}

class Exacta : public test::EntornoRag {
 protected:
  void SetUp() override {
    test::EntornoRag::SetUp();
    // The tests compare the cache counters with absolute numbers, so each one has to start from an
    // emptied cache.
    vaciar_cache_textos();
  }
  // Writes a workbook in which 4521 appears as a decimal number, inside a longer text and as a
  // whole number on a second sheet. The row of 4523 also contains 4522, and an empty row lies
  // between the data.
  void clientes() {
    fs::create_directories(docs());
    test::escribir_xlsx_simple(docs() / "clientes.xlsx",
                               {{"Clientes",
                                 {{std::string("Número"), std::string("Nombre"), std::string("Saldo")},
                                  {Numero{"4521.0"}, std::string("Juan Pérez"), Numero{"1250.5"}},
                                  {Numero{"4522"}, std::string("Ana López"), Numero{"0"}},
                                  {},
                                  {Numero{"4523"}, std::string("ref 4521"), std::string("4522")}}},
                                {"Bajas", {{Numero{"4521"}, std::string("duplicado")}}}});
  }
};

TEST_F(Exacta, NumeroDeClienteGuardadoComoDecimalEncuentraSuFila) {
  clientes();
  auto r = buscar_coincidencias_exactas("¿Quién es el cliente 4521?");
  ASSERT_EQ(r.size(), 3u);
  // The stored 4521.0 is both found and shown as 4521, and the cells of the row are joined with "
  // | ".
  EXPECT_EQ(r[0], ResultadoExacto("clientes.xlsx (Hoja: Clientes)", "4521 | Juan Pérez | 1250.5"));
  // This row belongs to client 4523 and matches only because its text mentions 4521: any cell of a
  // row can match, not just the first.
  EXPECT_EQ(r[1], ResultadoExacto("clientes.xlsx (Hoja: Clientes)", "4523 | ref 4521 | 4522"));
  EXPECT_EQ(r[2], ResultadoExacto("clientes.xlsx (Hoja: Bajas)", "4521 | duplicado"));
  // A row that matches two codes counts once.
  auto dos = buscar_coincidencias_exactas("4522 o 4523");
  ASSERT_EQ(dos.size(), 2u);
  EXPECT_EQ(dos[1].second, "4523 | ref 4521 | 4522");
}

TEST_F(Exacta, SinCodigoNoSeAbreNingunArchivo) {
  clientes();
  // Opening this broken PDF would print a warning, so the absence of one below shows that the file
  // was not touched. The 12 in the question is too short to be a code.
  escribir("roto.pdf", "no es pdf");
  EXPECT_TRUE(buscar_coincidencias_exactas("¿qué clientes hay? tengo 12").empty());
  EXPECT_EQ(estadisticas_cache().lecturas, 0u);
  EXPECT_FALSE(hay_linea_que_empieza("⚠️"));
}

TEST_F(Exacta, ArchivosIlegiblesSeSaltan) {
  escribir("malo.xlsx", "no");
  escribir("malo.docx", "no");
  escribir("ok.txt", "pedido 9911 listo");
  auto r = buscar_coincidencias_exactas("9911");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], ResultadoExacto("ok.txt", "pedido 9911 listo"));
  // One unreadable file must not end the search: each gives a warning, and the match in ok.txt is
  // still returned. The Excel warning carries the full path, the Word one only the file name.
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al abrir Excel " + (docs() / "malo.xlsx").string() + ": "));
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error leyendo 'malo.docx': "));
}

TEST_F(Exacta, TopesDeResultados) {
  std::string veinticinco;
  for (int i = 0; i < 25; ++i) veinticinco += "linea " + std::to_string(i) + " código 777\n";
  std::string quince;
  for (int i = 0; i < 15; ++i) quince += "otra " + std::to_string(i) + " código 777\n";
  // One text file alone gives at most 20.
  escribir("a.txt", veinticinco);
  // The file has 25 matching lines, so the limit within a single text file is what stops at 20.
  EXPECT_EQ(buscar_coincidencias_exactas("777").size(), 20u);
  // The file that passes 20 brings all its matches (15 + 15).
  fs::remove(docs() / "a.txt");
  escribir("b.txt", quince);
  escribir("c.txt", quince);
  escribir("d.txt", quince);
  // The total is checked between files: 15 matches are below 20, so c.txt is still searched and
  // brings the total to 30; then the search stops and d.txt adds nothing.
  EXPECT_EQ(buscar_coincidencias_exactas("777").size(), 30u);
  // A workbook stops at exactly 20.
  vaciar_cache_textos();
  for (const char* n : {"b.txt", "c.txt", "d.txt"}) fs::remove(docs() / n);
  // b.txt takes 15 of the 20 places, so only 5 of the workbook's 30 matching rows may follow. Rows
  // are counted one by one, unlike the matches of a text file.
  escribir("b.txt", quince);
  test::FilasXlsx filas;
  for (int i = 0; i < 30; ++i) filas.push_back({Numero{"777"}, std::string("fila ") + std::to_string(i)});
  test::escribir_xlsx_simple(docs() / "z.xlsx", {{"H", filas}});
  auto r = buscar_coincidencias_exactas("777");
  size_t de_libro = 0;
  for (const auto& x : r) de_libro += x.first == "z.xlsx (Hoja: H)";
  EXPECT_EQ(r.size(), 20u);
  EXPECT_EQ(de_libro, 5u);
}

TEST_F(Exacta, CacheDaLosMismosResultadosYVeLosCambios) {
  clientes();
  escribir("pedidos.txt", "pedido 4521 enviado");
  test::escribir_docx(docs() / "c.docx", test::docx_parrafo("Contrato 4521 firmado"));
  test::escribir_pdf_texto(docs() / "f.pdf", {{"Factura del cliente 4521"}});
  auto frio = buscar_coincidencias_exactas("cliente 4521");
  auto s1 = estadisticas_cache();
  // Four files, one each of workbook, text, Word and PDF, are read once in the first search.
  EXPECT_EQ(s1.lecturas, 4u);
  auto tibio = buscar_coincidencias_exactas("cliente 4521");
  auto s2 = estadisticas_cache();
  EXPECT_EQ(tibio, frio);
  EXPECT_EQ(s2.lecturas, 4u);
  // The second search reads nothing more and takes all four texts from the cache.
  EXPECT_EQ(s2.aciertos, 4u);

  // A changed file is read again; the others still come from the cache.
  escribir("pedidos.txt", "pedido 4521 devuelto por el cliente");
  auto nuevo = buscar_coincidencias_exactas("cliente 4521");
  // Only the rewritten file is read again, which raises the count from 4 to 5.
  EXPECT_EQ(estadisticas_cache().lecturas, 5u);
  bool visto = false;
  for (const auto& x : nuevo) visto = visto || x.second == "pedido 4521 devuelto por el cliente";
  EXPECT_TRUE(visto);

  // Without the cache the results are the same.
  fijar_cache_activa(false);
  // Reading everything afresh must give the same list in the same order, so the cache can affect
  // speed but not results.
  EXPECT_EQ(buscar_coincidencias_exactas("cliente 4521"), nuevo);
  // The switch is not part of the fixture, so it is turned back on for later tests in the same
  // process.
  fijar_cache_activa(true);
}

class Respuesta : public test::EntornoRag {
 protected:
  // Only the client is set. Model name and temperature keep their defaults, and a later test
  // checks those in the request that is sent.
  std::shared_ptr<const openai::ModeloDocs> llm() {
    auto m = std::make_shared<openai::ModeloDocs>();
    m->cliente = openai::cliente();
    return m;
  }
};

TEST_F(Respuesta, SinIndiceNoHayRespuesta) {
  // The question contains a code, yet without a store the function returns at once: no exact match
  // is offered and the model is not asked.
  EXPECT_FALSE(responder_desde_documentos("¿cliente 4521?", "¿cliente 4521?", {}, nullptr, llm()));
  EXPECT_TRUE(hay_linea("⚠️ No hay índice FAISS para documentos."));
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
}

TEST_F(Respuesta, ContextoConExactosYTrozosYModeloDeDocumentos) {
  fs::create_directories(docs());
  test::escribir_xlsx_simple(docs() / "clientes.xlsx",
                             {{"Clientes", {{Numero{"4521.0"}, std::string("Juan Pérez"), std::string("Monterrey")}}}});
  escribir("notas.txt", "Juan Pérez prefiere que lo llamen por la tarde.");
  auto vs = preparar_rag();
  ASSERT_NE(vs, nullptr);
  // The padding around the reply is there to show that the answer comes back trimmed.
  ai_.push_chat("  El cliente 4521 es Juan Pérez, de Monterrey.  \n");
  limpiar_lineas();
  HistorialSimple h = {{"usuario", "hola"}, {"asistente", "¿En qué te ayudo?"}};
  // The first text is what the user asked and goes into the prompt; the second is used for
  // searching. Only the second contains 4521, so the exact match in the prompt proves that codes
  // are taken from it.
  auto r = responder_desde_documentos("¿Quién es?", "¿Quién es el cliente 4521?", h, vs, llm());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "El cliente 4521 es Juan Pérez, de Monterrey.");

  auto reqs = ai_.requests("/chat/completions");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& body = *reqs[0].json_body;
  EXPECT_EQ(body["model"], "gpt-4.1-mini");
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  std::string prompt = body["messages"][0]["content"];
  EXPECT_NE(prompt.find("[EXACTO 1] (clientes.xlsx (Hoja: Clientes)) 4521 | Juan Pérez | Monterrey\n\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("Juan Pérez prefiere que lo llamen por la tarde.\n\n"), std::string::npos);
  EXPECT_NE(prompt.find("PREGUNTA ACTUAL DEL USUARIO:\n¿Quién es?\n"), std::string::npos);
  EXPECT_NE(prompt.find("Usuario: hola\nAsistente: ¿En qué te ayudo?\n"), std::string::npos);
  // The search used the search text: its embedding was asked for.
  auto emb = ai_.requests("/embeddings");
  // Earlier embeddings requests belong to the indexing, so the last one is the search.
  EXPECT_EQ((*emb.back().json_body)["input"][0], "¿Quién es el cliente 4521?");

  EXPECT_TRUE(hay_linea("📚 Fragmentos usados (modo documentos):"));
  EXPECT_TRUE(hay_linea("  🔎 Coincidencias exactas de codigo:"));
  EXPECT_TRUE(hay_linea("  [E1] Fuente: clientes.xlsx (Hoja: Clientes)"));
  // Both documents give a chunk, and the test does not fix which one ranks first.
  EXPECT_TRUE(hay_linea("  [1] Fuente: notas.txt") || hay_linea("  [1] Fuente: clientes.xlsx"));
  EXPECT_TRUE(hay_linea("🤖 Respuesta (modo documentos):"));
}

TEST_F(Respuesta, BusquedaFallidaSinCodigoNoLlamaAlModelo) {
  escribir("a.txt", "algo de texto");
  auto vs = preparar_rag();
  // The error is queued after the index is built, so it hits the embedding of the question and not
  // that of the document.
  ai_.push_error(fakes::kEmbeddings, fakes::FakeError::server_error());
  EXPECT_FALSE(responder_desde_documentos("¿qué dice?", "¿qué dice?", {}, vs, llm()));
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al buscar en FAISS: "));
  EXPECT_TRUE(hay_linea("⚠️ No se encontraron fragmentos relevantes en documentos."));
  // With no code in the question and no chunks, the context would be empty, so the function stops
  // before spending a model call.
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
}

TEST_F(Respuesta, BusquedaFallidaConCodigoUsaSoloLosExactos) {
  escribir("a.txt", "pedido 8080 entregado");
  auto vs = preparar_rag();
  ai_.push_error(fakes::kEmbeddings, fakes::FakeError::server_error());
  auto r = responder_desde_documentos("¿y el 8080?", "¿y el 8080?", {}, vs, llm());
  ASSERT_TRUE(r);
  auto prompt = (*ai_.requests("/chat/completions")[0].json_body)["messages"][0]["content"].get<std::string>();
  // The closing rule follows the exact match directly, so no chunk was added. The exact search
  // does not need embeddings and still gives enough context for an answer.
  EXPECT_NE(prompt.find("[EXACTO 1] (a.txt) pedido 8080 entregado\n\n\n====="), std::string::npos);
}

TEST_F(Respuesta, FalloDelModeloNoDaRespuesta) {
  escribir("a.txt", "texto");
  auto vs = preparar_rag();
  ai_.push_error(fakes::kChat, fakes::FakeError::server_error());
  // A server error at the model is printed and turned into an empty result, in contrast to the
  // errors that are thrown on to the caller.
  EXPECT_FALSE(responder_desde_documentos("¿qué?", "¿qué?", {}, vs, llm()));
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al invocar el modelo de OpenAI (documentos): "));
}

// A failure the user can mend (key, credit, rate limit, connection) is not an answer
// missing from the documents: it reaches the turn, which says what to do.
TEST_F(Respuesta, FallosConFrasePropiaLleganAlTurno) {
  escribir("a.txt", "texto");
  auto vs = preparar_rag();
  // One case for each request of an answer: the first fails while the question is embedded, the
  // second when the model is called. Neither stage may swallow its error.
  const std::vector<std::pair<std::string, fakes::FakeError>> casos = {
      {fakes::kEmbeddings, fakes::FakeError::invalid_api_key()},
      {fakes::kChat, fakes::FakeError::insufficient_quota()},
  };
  for (const auto& [endpoint, error] : casos) {
    ai_.push_error(endpoint, error);
    EXPECT_THROW(responder_desde_documentos("¿qué?", "¿qué?", {}, vs, llm()), openai::ErrorOpenAI) << endpoint;
  }
}

// Streamed: the pieces reach the listener as they come and make up the answer; a stream
// that breaks off keeps what it brought; one that fails before any text gives nothing.
TEST_F(Respuesta, EnFlujoLosTrozosLleganYUnCorteConservaLoDicho) {
  escribir("a.txt", "pedido 8080 entregado el lunes");
  auto vs = preparar_rag();
  const std::string entera = "El pedido 8080 salió el lunes por la tarde.";
  struct Caso {
    const char* nombre;
    size_t cortar_tras;  // tokens; 0: the whole stream
    bool falla;          // the request fails before any text
    std::optional<std::string> esperada;
  };
  // The broken stream delivers three tokens, "El pedido 8080", and these become the answer. When
  // nothing was delivered, the result is empty rather than an empty text, so callers can tell the
  // two apart.
  const Caso casos[] = {
      {"whole", 0, false, entera},
      {"cut after three tokens", 3, false, "El pedido 8080"},
      {"failed before any text", 0, true, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ai_.set_chat_stream({.break_after_tokens = c.cortar_tras});
    if (c.falla)
      ai_.push_error(fakes::kChat, fakes::FakeError::server_error());
    else
      ai_.push_chat(entera);
    limpiar_lineas();
    std::string trozos;
    // The listener collects the pieces itself, so they can be compared with the returned answer:
    // what the user saw arriving and what is returned have to agree.
    auto r = responder_desde_documentos("¿y el 8080?", "¿y el 8080?", {}, vs, llm(), [&](std::string_view t) {
      trozos.append(t);
      return true;
    });
    EXPECT_EQ(r, c.esperada);
    if (c.esperada) {
      EXPECT_EQ(trozos, *c.esperada);
      EXPECT_TRUE(hay_linea("🤖 Respuesta (modo documentos):"));
      EXPECT_TRUE(hay_linea(*c.esperada));
    }
    // The warning is printed for the broken stream too, although its partial answer is kept. A
    // returned answer therefore does not prove that the stream was complete.
    EXPECT_EQ(hay_linea_que_empieza("⚠️ Error al invocar el modelo de OpenAI (documentos): "),
              c.cortar_tras > 0 || c.falla);
    EXPECT_EQ((*ai_.requests("/chat/completions").back().json_body)["stream"], true);
  }
  ai_.set_chat_stream({});
}

}  // namespace
}  // namespace kelo::rag_utils
