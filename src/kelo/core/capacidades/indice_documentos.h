#pragma once
// The document index and the answers from the owner's documents (filled by the knowledge
// base subsystem).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::core {

// The document-answer history: pairs (speaker, text), speaker "usuario" or "asistente".
using HistorialSimple = std::vector<std::pair<std::string, std::string>>;

// The base class is the absent index: the documents never answer.
class IndiceDocumentos {
 public:
  virtual ~IndiceDocumentos() = default;
  // Starts preparing the index at start-up beside the assistant (returns at once); the
  // index becomes the current one when it is ready. Meanwhile a document question is told
  // how far the reading has come.
  virtual void preparar_rag() {}
  virtual bool es_confirmacion_corta(const std::string& texto) { return false; }
  // The answer from the documents for (question, search query, history), or absent when
  // they give nothing. Uses the current index and the document model.
  virtual std::optional<std::string> responder_desde_documentos(const std::string& pregunta,
                                                                const std::string& consulta,
                                                                const HistorialSimple& historial) {
    return std::nullopt;
  }
  // The same answer with the model's text handed to `por_trozo` piece by piece as it
  // arrives (false from it abandons the answer there).
  virtual std::optional<std::string> responder_desde_documentos_en_flujo(
      const std::string& pregunta, const std::string& consulta, const HistorialSimple& historial,
      const std::function<bool(std::string_view)>& por_trozo) {
    return responder_desde_documentos(pregunta, consulta, historial);
  }
  // The names of the files the last answer of the calling thread drew on.
  virtual std::vector<std::string> fuentes_usadas() { return {}; }
};

std::shared_ptr<IndiceDocumentos> indice_documentos();
void instalar_indice_documentos(std::shared_ptr<IndiceDocumentos> i);

}  // namespace kelo::core
