#pragma once
// The answer service both request chains ask (filled by kelo/respuesta): a request and a
// turn mode in; the answer from the owner's documents, the general model or the web, with
// the files it drew on and whether the documents gave it, out.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "openai/cliente.h"

namespace kelo::core {

struct PeticionRespuesta {
  std::string texto;     // the request as the models are asked it
  std::string consulta;  // what the documents are searched with and the web is asked
  std::string modo;      // MODO_NORMAL, MODO_DOCS or MODO_DOCS_ONLY
  std::string canal;     // who asks, for the web fallback's console line ("Micrófono", "Telegram")
};

struct RespuestaDada {
  std::string texto;
  std::vector<std::string> fuentes;  // the files a document answer drew on
  bool de_documentos = false;
};

// Who hears a streamed answer as it comes.
class OyenteRespuesta {
 public:
  virtual ~OyenteRespuesta() = default;
  // The answer received so far (for the window).
  virtual void crece(const std::string& hasta_ahora) {}
  // A piece ready to be spoken.
  virtual void frase(const std::string& frase) = 0;
  // The pieces given so far are not the answer: stop saying them.
  virtual void descartar() = 0;
  // True once the user silenced the answer: the stream is abandoned.
  virtual bool detenido() = 0;
};

// The base class is the absent service: every question fails with a plain error, which the
// turn answers with its general apology.
class Respuestas {
 public:
  virtual ~Respuestas() = default;
  // Given a listener, the answer is streamed to it. The caller holds historial_lock.
  virtual RespuestaDada responder(const PeticionRespuesta& p, const openai::ClienteOpenAI& cliente,
                                  OyenteRespuesta* oyente) {
    throw std::runtime_error("el servicio de respuestas no está disponible");
  }
  // The web answer alone, for a request that asks for the web by name.
  virtual std::string responder_en_la_web(const std::string& consulta, const openai::ClienteOpenAI& cliente) {
    throw std::runtime_error("el servicio de respuestas no está disponible");
  }
};

std::shared_ptr<Respuestas> respuestas();
void instalar_respuestas(std::shared_ptr<Respuestas> r);

}  // namespace kelo::core
