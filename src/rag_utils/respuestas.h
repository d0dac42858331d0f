#pragma once
// Answers from the user's documents: exact matches of numeric codes found in the
// question plus the chunks nearest to it, handed to the document chat model.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "openai/cliente.h"
#include "rag_utils/almacen.h"
#include "rag_utils/cache_textos.h"

namespace kelo::rag_utils {

// (source, fragment)
using ResultadoExacto = std::pair<std::string, std::string>;
using HistorialSimple = std::vector<std::pair<std::string, std::string>>;

// Distinct runs of min..max decimal digits standing alone as words, in order of first
// appearance.
std::vector<std::string> extraer_codigos_potenciales(const std::string& texto, size_t min_len = 3, size_t max_len = 20);

// Appends (fuente, trimmed text) when the trimmed text is not empty; true when the
// results have reached `max_resultados`.
bool _agregar_resultado_exacto(std::vector<ResultadoExacto>& resultados, const std::string& fuente,
                               const std::string& texto, size_t max_resultados);

// Every whole-word match of any code in the text, as a 60-character window on each side
// with line breaks turned into blanks; at most `max_resultados`.
std::vector<ResultadoExacto> _buscar_en_texto_por_codigos(const std::string& texto,
                                                          const std::vector<std::string>& codigos,
                                                          size_t max_resultados, const std::string& fuente);

// Exact matches of the query's codes in every document (workbook rows whole, text
// windows elsewhere). Opens no file when the query holds no code.
std::vector<ResultadoExacto> buscar_coincidencias_exactas(const std::string& consulta, size_t max_resultados = 20);

bool es_confirmacion_corta(const std::string& texto);
std::string formatear_historial(const HistorialSimple& historial, size_t max_entradas = 6);
std::string construir_prompt(const std::string& contexto, const std::string& pregunta, const std::string& historial);

// The document answer, or absent when there is no store, nothing relevant was found,
// or the model failed. `consulta_para_busqueda` drives both searches; the prompt shows
// `pregunta`. With `por_trozo` the model's answer is streamed to it piece by piece (false
// abandons the stream); a stream that breaks off half-way gives what had arrived.
std::optional<std::string> responder_desde_documentos(const std::string& pregunta,
                                                      const std::string& consulta_para_busqueda,
                                                      const HistorialSimple& historial_simplificado,
                                                      AlmacenPtr vectorstore,
                                                      std::shared_ptr<const openai::ModeloDocs> llm_docs,
                                                      const std::function<bool(std::string_view)>& por_trozo = {});

// The files (their names, each once, in the order they were used) the last document
// answer of the calling thread drew on; empty when it found nothing.
std::vector<std::string> fuentes_ultima_respuesta();

}  // namespace kelo::rag_utils
