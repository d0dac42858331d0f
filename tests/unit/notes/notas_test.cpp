// Notes against the OpenAI fake: simple notes, model rewrites, deletion by name (memory,
// index rebuild, histories) and the index maintenance operations.
#include "kelo/notes/notas.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/estado.h"
#include "kelo/notes/mantenimiento_indice.h"
#include "rag_utils/documentos.h"
#include "rag_utils/indice.h"
#include "unit/rag_utils/entorno_rag.h"

namespace kelo::notes {
namespace {

namespace fs = std::filesystem;
using rag_utils::vectorstore_global;

// Empty histories and the default memory come with the fixture.
class Notas : public test::EntornoRag {
 protected:
  fs::path notas() { return docs() / "notas_kelo.txt"; }
  // The content of messages[1], the user's part, in the latest chat request the fake received.
  // Call it only after a rewrite has reached the model, because back() on an empty list is
  // undefined.
  std::string ultimo_prompt_usuario() {
    auto reqs = ai_.requests("/chat/completions");
    return (*reqs.back().json_body)["messages"][1]["content"].get<std::string>();
  }
  // Looks through the chunks of the index published in memory, not the files on disk. It therefore
  // shows whether a change of the notes reached the index that searches use. With no index
  // published the answer is false.
  bool store_contiene(const std::string& texto) {
    auto vs = vectorstore_global();
    if (!vs) return false;
    for (const auto& t : vs->trozos())
      if (t.texto.find(texto) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Notas, NotaSimpleConMayusculasSeAnotaYSeIndexa) {
  // Outer spaces are dropped and "Anota que" is recognised despite its capital, while the text of
  // the note keeps its own capitals: "Le debo 50 a Luis" is stored as typed.
  auto r = manejar_comando_nota_simple("  Anota que Le debo 50 a Luis  ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Listo, ya lo anoté.");
  std::string t = leer(notas());
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] Le debo 50 a Luis\n)"))) << t;
  EXPECT_TRUE(hay_linea("📦 RUTA_INDEX usada por preparar_rag: " + rag_utils::RUTA_INDEX().string()));
  EXPECT_TRUE(hay_linea("📚 RAG recargado después de agregar una nota simple."));
  EXPECT_TRUE(store_contiene("Le debo 50 a Luis"));

  ASSERT_TRUE(manejar_comando_nota_simple("anota comprar pan"));
  // The shorter form, "anota" without "que", works too. The pattern checks that the second note
  // follows the first on its own line with its own timestamp.
  EXPECT_TRUE(std::regex_search(leer(notas()), std::regex(R"(Luis\n\[[^\]]+\] comprar pan\n$)")));
  EXPECT_TRUE(store_contiene("comprar pan"));
}

TEST_F(Notas, NoSonNotasSimples) {
  // The command word with nothing after it, a longer word that merely begins with "anota", and a
  // question are all left for other handlers. An empty result means "not mine", unlike a failure,
  // which is answered with a message.
  for (const char* t : {"anota", "anota que", "Anota que   ", "anotame algo", "¿qué anoté ayer?", ""})
    EXPECT_FALSE(manejar_comando_nota_simple(t)) << t;
  EXPECT_FALSE(fs::exists(notas()));
}

TEST_F(Notas, FalloAlGuardarLaNota) {
  fs::create_directories(notas());  // a folder where the file should be
  auto r = manejar_comando_nota_simple("anota que algo");
  // The command still counts as handled: the user gets an explanation instead of the text going on
  // to be treated as ordinary conversation.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "No pude guardar la nota, hubo un problema con el archivo.");
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error guardando nota: "));
}

TEST_F(Notas, FalloAlReindexarConservaElIndiceActual) {
  escribir("a.txt", "uno");
  rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
  auto antes = vectorstore_global();
  // Makes the embeddings request of the reindexing fail. The note is already in the file by then,
  // so the user is still told it was saved and only the console mentions the index.
  ai_.push_error(fakes::kEmbeddings, fakes::FakeError::server_error());
  EXPECT_EQ(*manejar_comando_nota_simple("anota que dos"), "Listo, ya lo anoté.");
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ No se pudo recargar el RAG tras nota simple: "));
  // The same object as before, so searches go on with the earlier index, which lacks the new note,
  // instead of being left with none.
  EXPECT_EQ(vectorstore_global(), antes);
}

TEST_F(Notas, CambiaReescribeLasNotasSinNombre) {
  escribir("notas_kelo.txt", "[2024-01-01 10:00:00] Beto me debe 100\n");
  // The reply ends in two newlines and the file is expected to end in one: trailing blank space
  // from the model is cut and a single newline put back.
  ai_.push_chat("[2024-01-01 10:00:00] Beto me debe 80\n\n");
  auto r = manejar_comando_nota_inteligente("cambia la cantidad que me debe Beto a 80", conversation::cliente());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Listo, actualicé tus notas.");
  EXPECT_EQ(leer(notas()), "[2024-01-01 10:00:00] Beto me debe 80\n");

  auto req = *ai_.requests("/chat/completions").back().json_body;
  EXPECT_EQ(req["model"], "gpt-4.1-mini");
  EXPECT_DOUBLE_EQ(req["temperature"].get<double>(), 0.1);
  ASSERT_EQ(req["messages"].size(), 2u);
  EXPECT_EQ(req["messages"][0]["role"], "system");
  EXPECT_EQ(req["messages"][0]["content"],
            "Eres un asistente que edita un archivo de notas en texto plano. Recibirás el contenido actual de las "
            "notas y una instrucción del usuario, como 'borra a Nerea, ya me pagó' o 'cambia la cantidad que me debe "
            "Beto'. Debes devolver ÚNICAMENTE el nuevo contenido completo del archivo de notas, SIN explicaciones, "
            "sin comentarios extra, sin texto adicional.");
  // The notes travel exactly as they are in the file, so their final newline appears before the
  // closing quotes. The instruction goes in a block of its own after them.
  EXPECT_EQ(ultimo_prompt_usuario(),
            "NOTAS_ACTUALES:\n\"\"\"[2024-01-01 10:00:00] Beto me debe 100\n\"\"\"\n\n\n"
            "INSTRUCCION:\n\"\"\"cambia la cantidad que me debe Beto a 80\"\"\"\n\n\n"
            "Devuelve el archivo de notas COMPLETO tal como debería quedar después de aplicar la instrucción.\n");
  EXPECT_TRUE(hay_linea("📚 RAG recargado ."));
  EXPECT_TRUE(hay_linea("📚 RAG recargado tras actualizar/borrar notas."));
  EXPECT_TRUE(store_contiene("Beto me debe 80"));

  // A simple note after a rewrite starts on its own line.
  manejar_comando_nota_simple("anota que Beto pagó");
  EXPECT_TRUE(std::regex_match(leer(notas()),
                               std::regex(R"(\[2024-01-01 10:00:00\] Beto me debe 80\n\[[^\]]+\] Beto pagó\n)")));
}

TEST_F(Notas, TextosSinPalabrasDeEdicionNoSonSuyos) {
  // Neither text holds an edit or delete word, so they are refused before any request is made, as
  // the count of zero shows.
  EXPECT_FALSE(manejar_comando_nota_inteligente("¿qué tiempo hace?", conversation::cliente()));
  EXPECT_FALSE(manejar_comando_nota_inteligente("   ", conversation::cliente()));
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
}

TEST_F(Notas, NotasLargasMandanLosUltimos4000Caracteres) {
  // 10,000 characters: 6,000 plain, then 4,000 of two bytes each (counted as characters).
  const std::string principio(6000, 'a');
  // 4,000 characters that take 8,000 bytes. A limit counted in bytes would send only half of them,
  // and with an odd offset it could cut a letter in two.
  std::string final_;
  for (int i = 0; i < 4000; ++i) final_ += "é";
  escribir("notas_kelo.txt", principio + final_);
  ai_.push_chat("NUEVO FINAL");
  // Only a request about the notes reaches the rewrite.
  ASSERT_TRUE(manejar_comando_nota_inteligente("edita el final de las notas", conversation::cliente()));
  // 19 is the length of the heading before the notes: 15 for "NOTAS_ACTUALES:", 1 for the newline
  // and 3 quotes. Adding 8,000 bytes of notes and 3 closing quotes, the first 8,022 bytes are
  // compared, so the prompt has to start at the first "é" with no "a" before it.
  EXPECT_EQ(ultimo_prompt_usuario().substr(0, 19 + final_.size() + 3), "NOTAS_ACTUALES:\n\"\"\"" + final_ + "\"\"\"");
  // The model saw only the end of the notes, so its reply replaces just that part. The 6,000
  // characters it was not shown have to be put back in front or they would be lost.
  EXPECT_EQ(leer(notas()), principio + "NUEVO FINAL\n");
}

TEST_F(Notas, RespuestaVaciaDejaElArchivoIntacto) {
  // Mixes a \r\n with a missing final newline, so that any reading and writing back, even one that
  // changed no words, would show up as a difference.
  const std::string original = "[2024-01-01 10:00:00] algo\r\nsin salto final";
  escribir("notas_kelo.txt", original);
  // Only blank space, which counts as an empty reply. Writing it would wipe the notes.
  ai_.push_chat("  \n ");
  EXPECT_EQ(*manejar_comando_nota_inteligente("modifica algo de las notas", conversation::cliente()),
            "No pude actualizar las notas, hubo un problema con el archivo.");
  EXPECT_TRUE(hay_linea("⚠️ Respuesta vacía al intentar actualizar notas."));
  EXPECT_EQ(leer(notas()), original);

  ai_.push_error(fakes::kChat, fakes::FakeError::server_error());
  // Calls the rewrite directly, without the check that the request is about the notes, to see its
  // own result: false on a server error, with the file untouched.
  EXPECT_FALSE(actualizar_notas_inteligente("modifica algo", conversation::cliente()));
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error al actualizar notas inteligentemente: "));
  EXPECT_EQ(leer(notas()), original);
}

TEST_F(Notas, NotasQueNoSonUtf8NoSeReescriben) {
  // \xE9 followed by a space is not valid UTF-8. The rewrite stops before calling the model, since
  // text that cannot be decoded could not be sent and written back unchanged.
  const std::string original = "deuda de Jos\xE9 (latin-1)\n";
  escribir("notas_kelo.txt", original);
  EXPECT_FALSE(actualizar_notas_inteligente("cambia algo", conversation::cliente()));
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
  EXPECT_EQ(leer(notas()), original);
}

TEST_F(Notas, NotaSimpleTrasArchivoSinSaltoFinalEmpiezaEnSuLinea) {
  escribir("notas_kelo.txt", "escrito a mano");
  ASSERT_TRUE(guardar_nota_simple("nueva"));
  // The hand-written line has no newline at its end, so one has to be added first. Otherwise the
  // timestamp would be glued to "escrito a mano".
  EXPECT_TRUE(std::regex_match(leer(notas()), std::regex(R"(escrito a mano\n\[[^\]]+\] nueva\n)")));
}

// Questions that hold an edit or delete word never reach the rewrite, whatever the notes
// hold; nothing is sent to the model and the file stays as it was.
TEST_F(Notas, PreguntasConPalabrasDeEdicionNoTocanLasNotas) {
  // The notes deliberately share words with the questions, such as "móvil" and "cambiar el aceite
  // del coche". Matching words alone would send some of these questions to the rewrite, so being a
  // question has to weigh more than naming something the notes hold.
  const std::string original =
      "[2024-01-01 10:00:00] Nerea me debe 200\n[2024-01-02 10:00:00] Beto me debe 100 del móvil\n"
      "[2024-01-03 10:00:00] cambiar el aceite del coche\n";
  escribir("notas_kelo.txt", original);
  // Besides the plain questions there are some without question marks, some after a greeting such
  // as "Kelo," or "oye,", and orders that wrap a question, like "explícame cómo". Some even
  // mention notes, as in "¿cómo borro una nota?", and still must not edit them.
  const std::vector<std::string> preguntas = {
      "¿cómo se quita una mancha de vino?",
      "¿hay que actualizar el móvil cada año?",
      "¿qué programa uso para editar un vídeo?",
      "¿cómo borro el historial del navegador?",
      "¿cuándo hay que cambiar el aceite del coche?",
      "¿cuánto cuesta cambiar una rueda?",
      "¿dónde se elimina la cal de la ducha?",
      "¿quién puede modificar un testamento?",
      "¿por qué se borra la tinta con el calor?",
      "¿cuál es la mejor forma de quitar el óxido?",
      "¿se puede editar un PDF gratis?",
      "¿es malo actualizar la BIOS?",
      "¿cómo elimino una cuenta de Google?",
      "¿qué pasa si cambio de compañía eléctrica?",
      "¿me ayudas a editar un correo para Beto?",
      "¿cuánto me debe Nerea?",
      "¿qué notas tengo sobre Beto?",
      "¿cómo borro una nota?",
      "¿quitar el gluten ayuda a adelgazar?",
      "¿cambiar de trabajo a los 40 es buena idea?",
      "¿hay que modificar la dieta en verano?",
      "¿cómo se cambia una bombilla?",
      "¿puedo eliminar los archivos temporales?",
      "¿qué significa editar en inglés?",
      "¿borrar la caché acelera el móvil?",
      "¿cómo quito una mancha de tinta de la camisa?",
      "¿actualizar Windows borra mis archivos?",
      "¿en qué año cambió la moneda en España?",
      "qué hago para quitar el hipo",
      "cómo se elimina una garrapata",
      "cuál es la forma de cambiar la contraseña del wifi",
      "por qué se actualiza tanto el móvil",
      "cuándo cambia la hora este año",
      "dónde se modifica el padrón",
      "explícame cómo se edita un vídeo",
      "resume en dos frases cómo se borra un disco",
      "Kelo, ¿cómo quito el modo avión?",
      "oye, ¿qué hay que cambiar del coche antes del viaje?",
      "¿se puede quitar el IVA de una factura?",
      "¿me recuerdas cómo cambiar las notas de un PDF?",
      "¿cuánto tarda en quitarse un tatuaje?",
      "¿qué tal si cambias la música?",
  };
  // Keeps the table from shrinking unnoticed when rows are edited.
  ASSERT_GE(preguntas.size(), 40u);
  for (const auto& p : preguntas)
    EXPECT_EQ(manejar_comando_nota_inteligente(p, conversation::cliente()), std::nullopt) << p;
  // Not about the notes either: neither names them nor anything they hold.
  for (const char* t :
       {"cambia la música", "quita el modo avión", "edita un vídeo de las vacaciones", "actualizar el navegador"})
    EXPECT_EQ(manejar_comando_nota_inteligente(t, conversation::cliente()), std::nullopt) << t;
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
  EXPECT_EQ(leer(notas()), original);
  // No saved version either, so nothing got as far as preparing a rewrite.
  EXPECT_FALSE(fs::exists(docs() / ".versiones_notas"));
}

// What speaks of the notes, or names what they hold, is a rewrite.
TEST_F(Notas, PeticionesSobreLasNotasSiLasReescriben) {
  escribir("notas_kelo.txt", "Nerea me debe 200\nBeto me debe 100\nEl seguro vence en mayo\n");
  struct C {
    const char* texto;
    const char* respuesta;
  };
  // Two ways to qualify: naming something the notes hold (Beto, the "seguro") or speaking of the
  // notes themselves ("nota", "anoté", "apuntes").
  const std::vector<C> casos = {
      {"cambia la cantidad que me debe Beto a 80", "Listo, actualicé tus notas."},
      {"modifica lo del seguro, vence en junio", "Listo, actualicé tus notas."},
      {"edita la nota del seguro", "Listo, actualicé tus notas."},
      {"modifica lo que anoté ayer: Beto pagó 20", "Listo, actualicé tus notas."},
      {"en mis apuntes, cambia mayo por junio", "Listo, actualicé tus notas."},
  };
  for (const auto& c : casos) {
    // One reply is queued for each case and the count at the end has to match, so each request
    // reaches the model exactly once. The reply keeps three lines, which stays clear of the limit
    // on dropped lines. From the second case on it equals what the file already holds, and the
    // answer is still a success.
    ai_.push_chat("Nerea me debe 200\nBeto me debe 80\nEl seguro vence en junio");
    EXPECT_EQ(manejar_comando_nota_inteligente(c.texto, conversation::cliente()), std::string(c.respuesta)) << c.texto;
  }
  EXPECT_EQ(ai_.count("/chat/completions"), casos.size());
}

// Every rewrite keeps the file of before it; undoing brings it back byte for byte, and
// the versions are hidden from the documents.
TEST_F(Notas, CadaReescrituraGuardaLaAnteriorYSePuedeDeshacer) {
  // The first line ends in \r\n and the second in \n. The rewrite turns both into \n, so only a
  // copy of the original bytes can bring this text back.
  const std::string v0 = "[2024-01-01 10:00:00] Nerea me debe 200\r\n[2024-01-02 10:00:00] Beto me debe 100\n";
  escribir("notas_kelo.txt", v0);
  ai_.push_chat("[2024-01-01 10:00:00] Nerea me debe 200\n[2024-01-02 10:00:00] Beto me debe 80");
  ASSERT_EQ(*manejar_comando_nota_inteligente("cambia lo que me debe Beto a 80", conversation::cliente()),
            "Listo, actualicé tus notas.");
  const std::string v1 = leer(notas());
  EXPECT_EQ(v1, "[2024-01-01 10:00:00] Nerea me debe 200\n[2024-01-02 10:00:00] Beto me debe 80\n");
  // Drops one of the two lines, which is exactly half and therefore still allowed for a request
  // that deletes nobody.
  ai_.push_chat("[2024-01-02 10:00:00] Beto me debe 80 y ya pagó el café");
  ASSERT_TRUE(manejar_comando_nota_inteligente("edita la nota de Beto: ya pagó el café", conversation::cliente()));
  const std::string v2 = leer(notas());

  // The versions: private, hidden from the index, named like no document.
  const fs::path carpeta = docs() / ".versiones_notas";
  ASSERT_TRUE(fs::is_directory(carpeta));
  // Old versions may hold text the user has since removed, so the folder is open to its owner
  // alone and the files in it can only be read and written by the owner.
  EXPECT_EQ(fs::status(carpeta).permissions() & fs::perms::all, fs::perms::owner_all);
  size_t archivos = 0;
  for (const auto& e : fs::directory_iterator(carpeta)) {
    ++archivos;
    EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << e.path();
  }
  // Two rewrites leave two files each. SoloSeGuardanLasUltimasVeinteVersiones counts only those
  // ending in .anterior, which is one per rewrite.
  EXPECT_EQ(archivos, 4u);
  EXPECT_EQ(rag_utils::obtener_archivos_validos(), std::vector<std::string>{"notas_kelo.txt"});
  rebuild_faiss_desde_cero();
  // "me debe 100" now survives only in the saved versions. Finding it after a full rebuild would
  // mean that the hidden folder had been indexed.
  EXPECT_FALSE(store_contiene("me debe 100"));
  EXPECT_FALSE(hay_linea_que_empieza("ℹ️ Se omitieron"));

  // A note added after the last rewrite stays when it is undone.
  ASSERT_TRUE(guardar_nota_simple("comprar pan"));
  // The part of the file beyond the last rewrite: the new note with its timestamp, which is not
  // known beforehand and so is taken from the file.
  const std::string anadido = leer(notas()).substr(v2.size());
  EXPECT_EQ(*manejar_comando_nota_inteligente("deshaz el último cambio de las notas", conversation::cliente()),
            "Listo, deshice el último cambio de tus notas.");
  // Undoing swaps only the part the rewrite wrote: v2 + note becomes v1 + note.
  EXPECT_EQ(leer(notas()), v1 + anadido);
  // Takes the added note out again, so that the next undo can be compared with v0 alone.
  escribir("notas_kelo.txt", v1);
  EXPECT_EQ(*manejar_comando_nota_inteligente("Kelo, deshaz el último cambio de las notas", conversation::cliente()),
            "Listo, deshice el último cambio de tus notas.");
  EXPECT_EQ(leer(notas()), v0);  // byte for byte, \r included
  // An undo refreshes the index as well, so the amount it brought back can be found again.
  EXPECT_TRUE(store_contiene("Beto me debe 100"));
  EXPECT_EQ(*manejar_comando_nota_inteligente("deshaz el último cambio de las notas", conversation::cliente()),
            "No tengo ningún cambio de tus notas que deshacer.");
  EXPECT_EQ(leer(notas()), v0);
  // Only the two rewrites called the model; undoing works from the saved versions.
  EXPECT_EQ(ai_.count("/chat/completions"), 2u);
}

TEST_F(Notas, DeshacerNoPisaLoEditadoAMano) {
  escribir("notas_kelo.txt", "Beto me debe 100\n");
  ai_.push_chat("Beto me debe 80");
  ASSERT_TRUE(manejar_comando_nota_inteligente("cambia lo de Beto a 80", conversation::cliente()));
  // The file no longer begins with what the rewrite left ("Beto me debe 80"), unlike the case of a
  // note added at the end. The undo cannot tell the parts apart, so it refuses and leaves the hand
  // edit as it is.
  escribir("notas_kelo.txt", "Beto me debe 50, lo cambié a mano\n");
  EXPECT_EQ(*manejar_comando_nota_inteligente("deshaz el último cambio de las notas", conversation::cliente()),
            "No deshice nada: tus notas cambiaron después del último cambio y no quiero perder lo que tienen.");
  EXPECT_EQ(leer(notas()), "Beto me debe 50, lo cambié a mano\n");
}

TEST_F(Notas, SoloSeGuardanLasUltimasVeinteVersiones) {
  escribir("notas_kelo.txt", "Beto 0\n");
  // Each round saves the text before it, so 23 rounds save "Beto 0" to "Beto 22". Keeping the last
  // 20 discards "Beto 0", "Beto 1" and "Beto 2".
  for (int i = 1; i <= 23; ++i) {
    ai_.push_chat("Beto " + std::to_string(i));
    ASSERT_TRUE(manejar_comando_nota_inteligente("cambia lo de Beto", conversation::cliente())) << i;
  }
  size_t anteriores = 0;
  for (const auto& e : fs::directory_iterator(docs() / ".versiones_notas"))
    if (e.path().extension() == ".anterior") ++anteriores;
  EXPECT_EQ(anteriores, 20u);
  // Walks back through the 20 versions left, newest first, from "Beto 22" to "Beto 3". One more
  // undo finds nothing, even though older texts once existed.
  for (int i = 22; i >= 3; --i) {
    ASSERT_TRUE(manejar_comando_nota_inteligente("deshaz el último cambio de las notas", conversation::cliente()));
    EXPECT_EQ(leer(notas()), "Beto " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(*manejar_comando_nota_inteligente("deshaz el último cambio de las notas", conversation::cliente()),
            "No tengo ningún cambio de tus notas que deshacer.");
}

// A reply that would drop more than half of the lines is not written unless the
// request deletes someone.
TEST_F(Notas, UnaReescrituraQueTiraLaMitadNoSeEscribe) {
  const std::string original = "Nerea me debe 200\nBeto me debe 100\nLuis me debe 50\nPagar el seguro en mayo\n";
  escribir("notas_kelo.txt", original);
  // An answer to some other question in place of the notes. It has one line against four, so 3 of
  // 4 would go, more than half, and the file is kept.
  ai_.push_chat("Para quitar una mancha de vino, usa sal y agua con gas.");
  EXPECT_EQ(*manejar_comando_nota_inteligente("cambia lo de Beto", conversation::cliente()),
            "No cambié tus notas: el cambio quitaba 3 de sus 4 líneas y tu petición no borra a nadie. Dime qué "
            "quieres borrar.");
  EXPECT_EQ(leer(notas()), original);
  EXPECT_TRUE(
      hay_linea("⚠️ No se reescribieron las notas: la respuesta quitaba 3 de 4 líneas sin que se pidiera "
                "borrar a nadie."));
  // The reply is turned down before a version is saved, so a later undo does not find a change
  // that did not happen.
  EXPECT_FALSE(fs::exists(docs() / ".versiones_notas"));
  // Half is still a change; deleting someone may drop more.
  ai_.push_chat("Nerea me debe 200\nBeto me debe 100");
  // From four lines to two: exactly half, which passes because the limit is "more than half".
  EXPECT_EQ(*manejar_comando_nota_inteligente("cambia lo de Luis y lo del seguro", conversation::cliente()),
            "Listo, actualicé tus notas.");
  ai_.push_chat("Beto me debe 100");
  EXPECT_EQ(*manejar_comando_nota_inteligente("borra a Nerea, ya me pagó", conversation::cliente()),
            "Listo, borré la información relacionada con Nerea y regeneré el índice.");
  EXPECT_EQ(leer(notas()), "Beto me debe 100\n");
}

TEST(NombreABorrar, Tabla) {
  struct C {
    std::string texto, nombre;
  };
  // The name is the word after the verb, with an optional "a" between them, returned with a
  // capital first letter and the rest in small letters: "NEREA" gives "Nerea" and "ángel" gives
  // "Ángel". Common words, numbers and a colon after the verb give no name, so those requests do
  // not touch the memory.
  const std::vector<C> casos = {
      {"borra a Nerea, ya me pagó", "Nerea"},
      {"Borrar a NEREA.", "Nerea"},
      {"por favor elimina: a beto", ""},
      {"elimina a Beto; ya pagó", "Beto"},
      {"quita ángel de la lista", "Ángel"},
      {"cambia la cantidad que me debe Beto", ""},
      {"borra la nota de Juan", ""},
      {"borra lo de ayer", ""},
      {"borra todo", ""},
      {"quita 50 pesos", ""},
      {"borra a", ""},
      {"borra ", ""},
      // The first verb of the list wins, wherever it is.
      {"quita a Luis y borra a Nerea", "Nerea"},
  };
  for (const auto& c : casos) EXPECT_EQ(extraer_nombre_a_borrar(c.texto), c.nombre) << c.texto;
  // The words are passed in small letters.
  EXPECT_TRUE(_es_palabra_comun("el"));
  EXPECT_TRUE(_es_palabra_comun("una"));
  EXPECT_FALSE(_es_palabra_comun("nerea"));
}

TEST_F(Notas, BorrarPersonaEnMemoriaVaciaSusTextos) {
  // Covers the places a mention can be: a value in other capitals with more text around it, an
  // item of a list, an object inside that list, and a key. Numbers and booleans are there to check
  // that they pass through unchanged.
  util::json m = util::json::parse(R"({
    "personal": {"nombre": "Ramiro", "amiga": "NEREA López", "edad": 40, "nerea": "clave intacta"},
    "preferencias": {"contactos": ["Beto", "nerea", {"nota": "llamar a Nerea"}], "activo": true},
    "estado": {}
  })");
  EXPECT_TRUE(borrar_persona_en_memoria("Nerea", m));
  // The whole value is emptied, not just the name within it: what remained of the text would still
  // be about that person.
  EXPECT_EQ(m["personal"]["amiga"], "");
  EXPECT_EQ(m["personal"]["nombre"], "Ramiro");
  EXPECT_EQ(m["personal"]["edad"], 40);
  EXPECT_EQ(m["personal"]["nerea"], "clave intacta") << "keys never change";
  EXPECT_EQ(m["preferencias"]["contactos"], util::json::parse(R"(["Beto", "", {"nota": ""}])"));
  EXPECT_TRUE(hay_linea("🧠 Memoria actualizada: se eliminaron menciones de 'Nerea'."));
  // Read back from disk, since the change has to be saved as well as made in the object passed in.
  auto guardada = util::cargar_json(base() / "memoria_kelo.json");
  ASSERT_TRUE(guardada);
  EXPECT_EQ((*guardada.valor)["personal"]["amiga"], "");

  // A name that is not found returns false with a console line, which lets a caller tell it from a
  // deletion that was made.
  EXPECT_FALSE(borrar_persona_en_memoria("Zoe", m));
  EXPECT_TRUE(hay_linea("ℹ️ No encontré 'Zoe' dentro de la memoria persistente."));
  EXPECT_FALSE(borrar_persona_en_memoria("", m));
  EXPECT_EQ(m["personal"]["nombre"], "Ramiro");
}

TEST_F(Notas, BorrarANereaLimpiaMemoriaIndiceEHistoriales) {
  escribir("notas_kelo.txt", "[2024-01-01 10:00:00] Nerea me debe 200\n[2024-01-02 10:00:00] Beto me debe 100\n");
  escribir("otro.txt", "Documento aparte.");
  // Publishes an index that holds the old debt, so that its absence at the end is the work of the
  // deletion and not of an index that lacked it from the start.
  rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
  {
    // The memory and both histories are shared with other threads and are changed only under
    // historial_lock. The block ends before the command runs, so this test covers a caller that
    // does not hold the lock; the next one covers a caller that does.
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    core::memoria = util::json::parse(
        R"({"personal": {"nombre": "Ramiro", "deudora": "nerea"}, "preferencias": {}, "estado": {}})");
    core::historial_chat.push_back({"user", "¿cuánto me debe Nerea?"});
    core::historial_simple.push_back({"usuario", "¿cuánto me debe Nerea?"});
  }
  ai_.push_chat("[2024-01-02 10:00:00] Beto me debe 100");
  // Forgets the console lines of the preparation above, so that the ones expected below come from
  // the command.
  limpiar_lineas();
  auto r = manejar_comando_nota_inteligente("borra a Nerea, ya me pagó", conversation::cliente());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Listo, borré la información relacionada con Nerea y regeneré el índice.");
  EXPECT_EQ(leer(notas()), "[2024-01-02 10:00:00] Beto me debe 100\n");
  EXPECT_EQ(core::memoria["personal"]["deudora"], "");
  // Both histories are emptied entirely, not just the turns with the name, since a later answer
  // could otherwise repeat the deleted fact from the conversation.
  EXPECT_TRUE(core::historial_chat.empty());
  EXPECT_TRUE(core::historial_simple.empty());
  EXPECT_TRUE(hay_linea("🧹 Petición de borrado detectada para la persona: Nerea"));
  EXPECT_TRUE(hay_linea("🧹 FAISS eliminado (carpeta): " + rag_utils::RUTA_INDEX().string()));
  EXPECT_TRUE(hay_linea("🧾 Registro eliminado: " + rag_utils::RUTA_REGISTRO().string()));
  EXPECT_TRUE(hay_linea("🧼 Historial limpiado."));
  EXPECT_TRUE(hay_linea("✅ FAISS regenerado desde cero (como al iniciar)."));
  EXPECT_TRUE(hay_linea("🧹 Historial de conversación limpiado tras el borrado."));
  // The rebuilt index no longer holds the old text of the notes.
  EXPECT_FALSE(store_contiene("Nerea me debe 200"));
  EXPECT_TRUE(store_contiene("Beto me debe 100"));
}

TEST_F(Notas, BorradoDesdeUnHiloQueYaTieneElHistorialNoSeBloquea) {
  escribir("notas_kelo.txt", "Nerea 10\n");
  ai_.push_chat("vacío");
  // Runs in another thread so that a deadlock becomes a wait that times out. The mutex is
  // recursive, so the command may lock it again in the thread that already owns it; handing that
  // work to a second thread and waiting for it would block.
  auto f = std::async(std::launch::async, [] {
    // As the Telegram thread does: the whole message is handled holding historial_lock.
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    core::historial_simple.push_back({"usuario", "x"});
    return manejar_comando_nota_inteligente("borra a Nerea", conversation::cliente());
  });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
  EXPECT_EQ(*f.get(), "Listo, borré la información relacionada con Nerea y regeneré el índice.");
  EXPECT_TRUE(core::historial_simple.empty());
}

TEST_F(Notas, PalabraComunNoBorraLaMemoria) {
  {
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    // The value contains "la", the word that follows the verb in the request. Taken for a name, it
    // would match here and empty the user's own name.
    core::memoria =
        util::json::parse(R"({"personal": {"nombre": "la señora Ramírez"}, "preferencias": {}, "estado": {}})");
  }
  escribir("notas_kelo.txt", "deuda vieja de Ramírez: 20\n");  // what the request names
  ai_.push_chat("nada");
  auto r = manejar_comando_nota_inteligente("borra la deuda vieja", conversation::cliente());
  // The answer of an ordinary rewrite rather than of a deletion: the request is handled, but only
  // the notes change and the memory stays as it was.
  EXPECT_EQ(*r, "Listo, actualicé tus notas.");
  EXPECT_EQ(core::memoria["personal"]["nombre"], "la señora Ramírez");
  EXPECT_FALSE(hay_linea_que_empieza("🧹 Petición de borrado"));
}

TEST_F(Notas, ResetearBorraIndiceYRegistro) {
  escribir("a.txt", "uno");
  // The result is not published; the call is made for the index folder and the register it leaves
  // on disk, which the reset then has to remove.
  rag_utils::preparar_rag();
  limpiar_lineas();
  resetear_indice_documentos();
  EXPECT_FALSE(fs::exists(rag_utils::RUTA_INDEX()));
  EXPECT_FALSE(fs::exists(rag_utils::RUTA_REGISTRO()));
  EXPECT_TRUE(hay_linea("🗂️ Índice FAISS eliminado: " + rag_utils::RUTA_INDEX().string()));
  EXPECT_TRUE(hay_linea("📄 Registro de documentos eliminado: " + rag_utils::RUTA_REGISTRO().string()));
  limpiar_lineas();
  // A second reset in a row is allowed: with nothing left to delete it reports that for each of
  // the two instead of failing.
  resetear_indice_documentos();
  EXPECT_TRUE(hay_linea("ℹ️ No existe carpeta de índice FAISS en: " + rag_utils::RUTA_INDEX().string()));
  EXPECT_TRUE(hay_linea("ℹ️ No existe registro de documentos en: " + rag_utils::RUTA_REGISTRO().string()));
  // The refresh after a reset builds from scratch and publishes.
  limpiar_lineas();
  recargar_rag_en_memoria();
  EXPECT_TRUE(hay_linea("📄 Generando índice FAISS inicial (no existía índice)..."));
  EXPECT_TRUE(hay_linea("📚 RAG recargado ."));
  ASSERT_NE(vectorstore_global(), nullptr);
  // One short document gives one chunk, which shows that the new index was built from the
  // documents and holds nothing twice.
  EXPECT_EQ(vectorstore_global()->tamano(), 1u);
}

TEST_F(Notas, RecargaFallidaConservaElIndice) {
  escribir("a.txt", "uno");
  recargar_rag_en_memoria();
  auto antes = vectorstore_global();
  ASSERT_NE(antes, nullptr);
  // A new document gives the refresh something to embed, so that the queued error is really met.
  escribir("b.txt", "dos");
  ai_.push_error(fakes::kEmbeddings, fakes::FakeError::invalid_api_key());
  recargar_rag_en_memoria();
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ No se pudo recargar el RAG: "));
  // recargar_rag_en_memoria publishes only after a successful build, so on failure the earlier
  // index stays in use, without b.txt.
  EXPECT_EQ(vectorstore_global(), antes);
}

TEST_F(Notas, ReconstruccionFallidaDejaSinIndice) {
  escribir("a.txt", "uno");
  recargar_rag_en_memoria();
  ai_.push_error(fakes::kEmbeddings, fakes::FakeError::server_error());
  rebuild_faiss_desde_cero();
  EXPECT_TRUE(hay_linea_que_empieza("⚠️ Error en rebuild_faiss_desde_cero(): "));
  // Unlike the refresh, a rebuild drops the old index before making the new one. After a failure
  // there is none, neither in memory nor on disk, so deleted text cannot come back through an old
  // copy.
  EXPECT_EQ(vectorstore_global(), nullptr);
  EXPECT_TRUE(hay_linea("🧹 FAISS eliminado (carpeta): " + rag_utils::RUTA_INDEX().string()));
}

}  // namespace
}  // namespace kelo::notes
