/*
 * Answers a question from the user's documents by joining two searches: exact matches of digit
 * codes and the nearest chunks of a vector store. The codes taken from the query are looked for in
 * the documents, whose contents come from a cache or are read anew, and the hits go ahead of the
 * chunks in one context string. That context, the recent history and the question form a prompt
 * for the document model, called whole or as a stream. The names of the files used are kept per
 * thread, so they must be asked for on the thread that got the answer, before its next question.
 */
#include "rag_utils/respuestas.h"

#include <algorithm>
#include <atomic>

#include "openai/fallos.h"
#include "rag_utils/documentos.h"
#include "rag_utils/libro.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::rag_utils {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------
// Codes

std::vector<std::string> extraer_codigos_potenciales(const std::string& texto, size_t min_len, size_t max_len) {
  std::vector<std::string> out;
  // A minimum above the maximum would build a pattern such as \d{5,3}, which is not a valid
  // quantifier, so it yields no codes instead.
  if (texto.empty() || min_len > max_len) return out;
  // The word boundaries make a run count whole or not at all: with the defaults "pedido 12345"
  // gives 12345, while "A12345" and a run of 25 digits give nothing, not even a part of them.
  const auto& re = util::re::compilar("\\b\\d{" + std::to_string(min_len) + "," + std::to_string(max_len) + "}\\b");
  for (const auto& m : re.finditer(texto)) {
    std::string c = m.group(0);
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  }
  return out;
}

bool _agregar_resultado_exacto(std::vector<ResultadoExacto>& resultados, const std::string& fuente,
                               const std::string& texto, size_t max_resultados) {
  std::string t = util::trim(texto);
  if (!t.empty()) resultados.emplace_back(fuente, std::move(t));
  // The limit is tested even when the text was blank and nothing was added, so callers can use the
  // result directly as their signal to stop.
  return resultados.size() >= max_resultados;
}

namespace {

// Moves back up to n code points from a byte offset, stopping at the start of the text. Bytes of
// the form 10xxxxxx continue a UTF-8 character, so they are stepped over and the result never
// splits one: in "añb" (4 bytes), one step back from offset 3 passes offset 2 and lands on 1,
// where "ñ" starts.
size_t retroceder(const std::string& t, size_t pos, size_t n) {
  while (n > 0 && pos > 0) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) --pos;
    --n;
  }
  return pos;
}

// Mirror of retroceder, stopping at the end of the text: in "añb", one step on from offset 1
// passes the second byte of "ñ" and gives 3.
size_t avanzar(const std::string& t, size_t pos, size_t n) {
  while (n > 0 && pos < t.size()) {
    ++pos;
    while (pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) ++pos;
    --n;
  }
  return pos;
}

// Builds one alternation for all the codes: 123 and 4567 give \b(?:123|4567)\b. Without the group,
// the first boundary would bind only to the first code and the last one only to the last code. The
// list must not be empty, or the pattern would match the empty string at word boundaries; the
// caller checks that.
std::string patron_codigos(const std::vector<std::string>& codigos) {
  std::vector<std::string> esc;
  esc.reserve(codigos.size());
  for (const auto& c : codigos) esc.push_back(util::re::escape(c));
  return "\\b(?:" + util::unir(esc, "|") + ")\\b";
}

}  // namespace

std::vector<ResultadoExacto> _buscar_en_texto_por_codigos(const std::string& texto,
                                                          const std::vector<std::string>& codigos,
                                                          size_t max_resultados, const std::string& fuente) {
  std::vector<ResultadoExacto> out;
  if (texto.empty() || codigos.empty()) return out;
  util::Regex re(patron_codigos(codigos));
  size_t pos = 0;
  while (pos <= texto.size()) {
    auto m = re.search(texto, pos);
    if (!m) break;
    size_t ini = static_cast<size_t>(m->start());
    size_t fin = static_cast<size_t>(m->end());
    // Match offsets are bytes but the window is measured in characters, so accented text gets as
    // much context as plain ASCII. Near the edges of the text the window is just shorter: in "ref
    // 1234 ok" the match is 4 to 8 and the fragment is the whole text, 0 to 11.
    size_t a = retroceder(texto, ini, 60);
    size_t b = avanzar(texto, fin, 60);
    std::string frag = util::reemplazar_todo(texto.substr(a, b - a), "\n", " ");
    if (_agregar_resultado_exacto(out, fuente, frag, max_resultados)) break;
    // Searching resumes at the end of the match, not of the window, so two codes close together
    // give two overlapping fragments. An empty match would leave the position where it was and
    // loop forever, hence the extra step.
    pos = fin > ini ? fin : fin + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Contents to search

namespace {

// Reads a file's searchable content, or takes it from the cache; throws on failure (the
// message is the caller's).
std::shared_ptr<const ContenidoBuscable> leer_contenido(const std::string& archivo, const fs::path& ruta,
                                                        bool es_libro) {
  // The fingerprint is taken before the read so that it can be compared with one taken after it.
  // When it is absent the file is still read, but the cache is neither consulted nor filled.
  auto antes = huella_archivo(ruta);
  if (antes)
    if (auto c = buscar_en_cache(ruta, *antes)) return c;
  // Reached only when the cache did not serve the file, so cache hits are not counted as reads.
  contar_lectura_cache();
  std::shared_ptr<const ContenidoBuscable> c;
  if (es_libro) {
    c = contenido_de_libro(archivo, leer_libro(ruta));
  } else {
    // Lower-casing lets "INFORME.PDF" reach the PDF reader. Any name that ends in neither .txt nor
    // .pdf goes to the DOCX reader, so a new accepted format needs its own branch here.
    std::string bajo = util::minusculas(archivo);
    if (util::termina_con(bajo, ".txt"))
      c = contenido_de_texto(extraer_texto_txt(ruta));
    else if (util::termina_con(bajo, ".pdf"))
      c = contenido_de_texto(extraer_texto_pdf(ruta));
    else
      c = contenido_de_texto(extraer_texto_docx(ruta));
  }
  // Only a file that did not change while it was read is kept.
  auto despues = huella_archivo(ruta);
  // The content is returned even when it is not kept; a reader that throws never gets this far, so
  // a failed read leaves no entry.
  if (antes && despues && *antes == *despues) guardar_en_cache(ruta, *antes, c);
  return c;
}

// What the search read goes to disk when the search ends, however it ends.
struct GuardarAlTerminar {
  ~GuardarAlTerminar() {
    try {
      // Destructors are noexcept by default, so an exception escaping from here would end the
      // program. A failed save is only logged, and the search results still reach the caller.
      guardar_cache_tras_busqueda();
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ No se pudo guardar la caché de textos de los documentos: ") + e.what());
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------
// Exact search

std::vector<ResultadoExacto> buscar_coincidencias_exactas(const std::string& consulta, size_t max_resultados) {
  std::vector<ResultadoExacto> resultados;
  auto codigos = extraer_codigos_potenciales(consulta);
  // Leaving before the guard below exists means that a query without codes neither reads documents
  // nor triggers a save of the cache.
  if (codigos.empty()) return resultados;
  // Workbook rows are tested with one compiled pattern per code, built once for all files; plain
  // texts use the joined pattern of _buscar_en_texto_por_codigos.
  std::vector<util::Regex> por_codigo;
  for (const auto& c : codigos) por_codigo.emplace_back("\\b" + util::re::escape(c) + "\\b");
  // Must be declared before the loop: its destructor also covers the early return from inside the
  // workbook branch and an exception leaving the function.
  GuardarAlTerminar guardar;

  for (const auto& archivo : obtener_archivos_validos()) {
    fs::path ruta = RUTA_DOCS() / archivo;
    std::string bajo = util::minusculas(archivo);
    bool es_libro = util::termina_con(bajo, ".xlsx") || util::termina_con(bajo, ".xls");
    if (es_libro) {
      std::shared_ptr<const ContenidoBuscable> c;
      try {
        c = leer_contenido(archivo, ruta, true);
      } catch (const std::exception& e) {
        util::log("⚠️ Error al abrir Excel " + ruta.string() + ": " + e.what());
        // One unreadable file does not end the search; the remaining documents are still tried.
        continue;
      }
      for (const auto& [fuente, fila] : c->filas) {
        for (const auto& re : por_codigo) {
          if (re.search(fila)) {
            if (_agregar_resultado_exacto(resultados, fuente, fila, max_resultados)) return resultados;
            // One matching code is enough: a row holding two of the codes is added once.
            break;
          }
        }
      }
    } else {
      std::shared_ptr<const ContenidoBuscable> c;
      try {
        c = leer_contenido(archivo, ruta, false);
      } catch (const std::exception& e) {
        util::log("⚠️ Error leyendo '" + archivo + "': " + e.what());
        continue;
      }
      auto r = _buscar_en_texto_por_codigos(c->texto, codigos, max_resultados, archivo);
      resultados.insert(resultados.end(), r.begin(), r.end());
    }
    // Files are visited in list order, so once there are enough matches the later ones are not
    // even opened.
    if (resultados.size() >= max_resultados) break;
  }
  return resultados;
}

// ---------------------------------------------------------------------------------
// Conversation helpers

bool es_confirmacion_corta(const std::string& texto) {
  static const char* const FRASES[] = {"si",       "sí",    "ok",       "vale",      "claro",
                                       "aja",      "ajá",   "dime",     "dime más",  "continua",
                                       "continúa", "sigue", "adelante", "está bien", "esta bien"};
  // The phrases are compared as prefixes of the cleaned text, so " Vale! " becomes "vale!" and
  // counts as a confirmation.
  std::string t = util::minusculas(util::trim(texto));
  // The length limit keeps real questions out: "vale, dime el precio" starts with a listed phrase
  // but has 20 characters.
  if (util::longitud_u8(t) > 12) return false;
  for (const char* f : FRASES)
    if (util::empieza_con(t, f)) return true;
  return false;
}

std::string formatear_historial(const HistorialSimple& historial, size_t max_entradas) {
  // A fixed sentence stands in for an empty history, so the prompt's history section is not left
  // blank.
  if (historial.empty()) return "No hay historial previo relevante.";
  // Keeps the latest entries: with 8 entries and a limit of 6 it starts at index 2. The comparison
  // comes first because the unsigned subtraction would wrap around for a shorter history.
  size_t desde = historial.size() > max_entradas ? historial.size() - max_entradas : 0;
  std::vector<std::string> lineas;
  for (size_t i = desde; i < historial.size(); ++i) {
    const auto& [quien, texto] = historial[i];
    // Any speaker other than exactly "usuario" is labelled as the assistant.
    lineas.push_back(std::string(quien == "usuario" ? "Usuario" : "Asistente") + ": " + texto);
  }
  return util::unir(lineas, "\n");
}

// Lays out history, context, instructions and question in that order, inserting the three
// arguments verbatim; trimming or shortening them is up to the caller.
std::string construir_prompt(const std::string& contexto, const std::string& pregunta, const std::string& historial) {
  std::string p;
  p += "\n";
  p += "Eres una IA que responde basándote EXCLUSIVAMENTE en los documentos locales.\n";
  p += "\n";
  p += "======= HISTORIAL RECIENTE DE LA CONVERSACIÓN =======\n";
  p += historial + "\n";
  // Closes the section with a rule as wide as its heading: 7 + 1 + 37 + 1 + 7 = 53 characters. The
  // context section does the same with 56, so a changed heading needs a new count.
  p += std::string(53, '=') + "\n";
  p += "\n";
  p += "Ten en cuenta el historial solo para entender el tema y la intención del usuario,\n";
  p += "pero TODOS los datos concretos deben venir del CONTEXTO de documentos.\n";
  p += "\n";
  p += "================ CONTEXTO DE DOCUMENTOS ================\n";
  p += contexto + "\n";
  p += std::string(56, '=') + "\n";
  p += "\n";
  p += "INSTRUCCIONES IMPORTANTES:\n";
  p += "- Usa SOLO los datos del contexto documental para hechos concretos.\n";
  p += "- Está permitido resumir, interpretar y deducir cosas lógicas del texto,\n";
  p += "  por ejemplo:\n";
  p += "  * quién es el protagonista,\n";
  p += "  * quién puede salvar el bosque,\n";
  p += "  * quién trabaja más horas,\n";
  p += "  * etc.\n";
  p += "- Si hay horarios (ej: 7am a 9pm), interpreta correctamente las horas y calcula la duración.\n";
  p += "- Si hay números (horas, precios, cantidades, salarios, deudas), PUEDES y DEBES realizar cálculos\n";
  p += "  matemáticos sencillos (sumar, restar, multiplicar, dividir) para responder.\n";
  p += "- Este tipo de preguntas son SOLO ejercicios basados en el texto, no asesoría legal ni laboral.\n";
  p += "- Si la información realmente NO aparece en los documentos y no se puede deducir de ninguna forma,\n";
  // responder_desde_documentos does not look for this phrase: such a reply is returned like any
  // other answer, with its sources kept.
  p += "  responde EXACTAMENTE: \"No está en los documentos\".\n";
  p += "- NO inventes datos que contradigan el texto.\n";
  p += "- IMPORTANTE: No uses frases genéricas como\n";
  p += "  \"Lo siento, pero no puedo ayudarte con esta solicitud\"\n";
  p += "  ni \"no puedo responder a esa pregunta\". \n";
  p += "  Si no puedes responder con el contexto, usa solo:\n";
  p += "  \"No está en los documentos\".\n";
  p += "\n";
  p += "PREGUNTA ACTUAL DEL USUARIO:\n";
  p += pregunta + "\n";
  p += "\n";
  p += "RESPUESTA (en español, clara, y si es posible explica tu razonamiento):\n";
  return p;
}

// ---------------------------------------------------------------------------------
// Answer

namespace {
// Each thread asks its own questions (the turn loop, the Telegram loop).
thread_local std::vector<std::string> t_fuentes;

void anotar_fuente(const std::string& fuente) {
  if (std::find(t_fuentes.begin(), t_fuentes.end(), fuente) == t_fuentes.end()) t_fuentes.push_back(fuente);
}
}  // namespace

std::vector<std::string> fuentes_ultima_respuesta() { return t_fuentes; }

std::optional<std::string> responder_desde_documentos(const std::string& pregunta,
                                                      const std::string& consulta_para_busqueda,
                                                      const HistorialSimple& historial_simplificado,
                                                      AlmacenPtr vectorstore,
                                                      std::shared_ptr<const openai::ModeloDocs> llm_docs,
                                                      const std::function<bool(std::string_view)>& por_trozo) {
  // Cleared before anything can return or throw, so a question that fails early does not leave the
  // sources of the previous one.
  t_fuentes.clear();
  if (!vectorstore) {
    util::log("⚠️ No hay índice FAISS para documentos.");
    return std::nullopt;
  }
  // Runs outside any try block here: unreadable files are handled inside the search, but an
  // exception from listing the files reaches the caller.
  auto exactos = buscar_coincidencias_exactas(consulta_para_busqueda);

  std::vector<AlmacenVectorial::Resultado> trozos;
  // An empty query cannot be embedded; it simply finds no chunk.
  if (!util::trim(consulta_para_busqueda).empty()) {
    try {
      trozos = vectorstore->buscar_similares(consulta_para_busqueda, K_RESULTADOS);
    } catch (const std::exception& e) {
      // Unless the failure is rethrown below, the chunks stay empty and the exact matches alone
      // can still carry the answer.
      util::log(std::string("⚠️ Error al buscar en FAISS: ") + e.what());
      // The model would fail the same way: the user hears what to mend instead.
      if (openai::fallo_con_frase_propia(e)) throw;
    }
  }

  if (exactos.empty() && trozos.empty()) {
    util::log("⚠️ No se encontraron fragmentos relevantes en documentos.");
    return std::nullopt;
  }

  std::string contexto;
  util::log("");
  util::log("📚 Fragmentos usados (modo documentos):");
  if (!exactos.empty()) {
    util::log("  🔎 Coincidencias exactas de codigo:");
    for (size_t i = 0; i < exactos.size(); ++i) {
      const auto& [fuente, fragmento] = exactos[i];
      util::log("  [E" + std::to_string(i + 1) + "] Fuente: " + fuente);
      // Exact matches go first in the context, numbered from 1 and tagged with their source; the
      // chunks that follow carry only their text.
      contexto += "[EXACTO " + std::to_string(i + 1) + "] (" + fuente + ") " + fragmento + "\n\n";
      anotar_fuente(fuente);
    }
  }
  for (size_t i = 0; i < trozos.size(); ++i) {
    // The conditional yields a temporary string, kept alive by the const reference. The
    // placeholder name serves the log only; the check below keeps it out of the noted sources.
    const auto& fuente = trozos[i].metadata.source.empty() ? std::string("desconocido") : trozos[i].metadata.source;
    util::log("  [" + std::to_string(i + 1) + "] Fuente: " + fuente);
    contexto += trozos[i].texto + "\n\n";
    if (!trozos[i].metadata.source.empty()) anotar_fuente(trozos[i].metadata.source);
  }

  std::string prompt = construir_prompt(contexto, pregunta, formatear_historial(historial_simplificado, 6));
  std::string respuesta;
  std::string recibido;  // what a streamed answer brought before a failure
  try {
    // Thrown inside the try so that a missing model takes the same path as a failed call: logged,
    // sources cleared, no answer.
    if (!llm_docs) throw std::runtime_error("el modelo de documentos no está creado");
    if (por_trozo) {
      respuesta = util::trim(llm_docs
                                 ->invocar_en_flujo(prompt,
                                                    [&](std::string_view t) {
                                                      // Stored before it is passed on, so the piece is not
                                                      // lost if the callback throws.
                                                      recibido.append(t);
                                                      return por_trozo(t);
                                                    })
                                 .texto);
    } else {
      respuesta = util::trim(llm_docs->invocar(prompt));
    }
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al invocar el modelo de OpenAI (documentos): ") + e.what());
    // A stream that broke off half-way keeps what was already said.
    respuesta = util::trim(recibido);
    if (respuesta.empty()) {
      t_fuentes.clear();
      // A bare throw keeps the original exception type, which the caller may need to tell failures
      // apart.
      if (openai::fallo_con_frase_propia(e)) throw;
      return std::nullopt;
    }
  }
  util::log("");
  util::log("🤖 Respuesta (modo documentos):");
  util::log("");
  util::log(respuesta);
  // An empty reply says nothing: the caller falls back as when nothing was found.
  if (respuesta.empty()) {
    // Keeps the rule that an absent answer leaves no sources behind, although they were noted
    // while the context was built.
    t_fuentes.clear();
    return std::nullopt;
  }
  return respuesta;
}

}  // namespace kelo::rag_utils
