#pragma once
// The one answer service of both request chains: a request and a turn mode in; the answer
// from the owner's documents, the general model or the web, with the files it drew on and
// whether the documents gave it, out. The web fallback stands behind it: a general answer
// that admits it lacks current data is replaced by the web answer.
//
// Given a listener, the answer is streamed: the listener gets it as it grows and, piece
// by piece, what can be spoken at once (a first clause, then sentences); each piece is
// tested before it goes out, so that a general answer that turns out to need the web, or
// a document answer that turns out to say it found nothing, stops being said (descartar)
// and the answer that replaces it follows. A stream that breaks off half-way keeps what
// had arrived as the answer.
//
// The caller holds historial_lock: the models see historial_chat, historial_simple and
// memoria.
#include <string>
#include <vector>

#include "kelo/conversation/openai_cliente.h"

namespace kelo::respuesta {

struct Peticion {
  std::string texto;     // the request as the models are asked it
  std::string consulta;  // what the documents are searched with and the web is asked
  std::string modo;      // core::MODO_NORMAL, MODO_DOCS or MODO_DOCS_ONLY
  std::string canal;     // who asks, for the web fallback's console line ("Micrófono", "Telegram")
};

struct Respuesta {
  std::string texto;
  std::vector<std::string> fuentes;  // the files a document answer drew on
  bool de_documentos = false;
};

class Oyente {
 public:
  virtual ~Oyente() = default;
  // The answer received so far (for the window).
  virtual void crece(const std::string& hasta_ahora) {}
  // A piece ready to be spoken.
  virtual void frase(const std::string& frase) = 0;
  // The pieces given so far are not the answer: stop saying them.
  virtual void descartar() = 0;
  // True once the user silenced the answer: the stream is abandoned.
  virtual bool detenido() = 0;
};

// Throws what the general answer throws (a chat failure before any text arrived).
Respuesta responder(const Peticion& p, const conversation::ClienteOpenAI& client, Oyente* oyente = nullptr);

// The web answer alone, for a request that asks for the web by name; throws what the web
// search throws.
std::string responder_en_la_web(const std::string& consulta, const conversation::ClienteOpenAI& client);

}  // namespace kelo::respuesta
