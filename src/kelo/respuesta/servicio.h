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

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/respuestas.h"

namespace kelo::respuesta {

using Peticion = core::PeticionRespuesta;
using Respuesta = core::RespuestaDada;
using Oyente = core::OyenteRespuesta;

// Throws what the general answer throws (a chat failure before any text arrived).
Respuesta responder(const Peticion& p, const conversation::ClienteOpenAI& client, Oyente* oyente = nullptr);

// The web answer alone, for a request that asks for the web by name; throws what the web
// search throws.
std::string responder_en_la_web(const std::string& consulta, const conversation::ClienteOpenAI& client);

// Installs this service as the core's answer service (core::respuestas()).
void instalar();

}  // namespace kelo::respuesta
