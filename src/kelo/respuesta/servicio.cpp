/*
 * Picks the source of an answer from p.modo and adds the web as a last step. In normal mode only
 * the general model is asked; otherwise the documents go first, and outside documents-only mode
 * the general model takes over when they give nothing useful. With a listener, both sources push
 * their stream through an Alimentador, which cuts it into pieces and tests the text received so
 * far before each piece goes out. The complete text still comes back to responder, which applies
 * the same tests again to choose the final answer and its sources.
 */
#include "kelo/respuesta/servicio.h"

#include <memory>
#include <optional>

#include "internet_utils/web.h"
#include "kelo/conversation/respuestas.h"
#include "kelo/core/capacidades/indice_documentos.h"
#include "kelo/core/estado.h"
#include "kelo/core/pasos.h"
#include "kelo/respuesta/frases.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::respuesta {
namespace {

// Feeds a listener from a stream: the answer as it grows, and its pieces once each has
// passed `sigue` (false: the answer so far will not be the answer; nothing more is said).
class Alimentador {
 public:
  // o may be null, and then text is only collected. sigue is given everything received so far, not
  // just the piece about to go out.
  Alimentador(Oyente* o, std::function<bool(const std::string&)> sigue) : o_(o), sigue_(std::move(sigue)) {}

  // For the stream: false abandons it (the user silenced the answer).
  bool trozo(std::string_view t) {
    // Stored before the listener is consulted, so recibido() includes the piece during which the
    // stream was abandoned.
    recibido_.append(t);
    if (!o_) return true;
    if (o_->detenido()) return false;
    o_->crece(recibido_);
    for (auto& f : troceador_.agregar(t)) dar(f);
    // Asked again because the listener may have been stopped while the pieces were being handed
    // over.
    return !o_->detenido();
  }

  // The stream is over: the rest goes out.
  void fin() {
    if (!o_) return;
    std::string r = troceador_.resto();
    if (!util::trim(r).empty()) dar(r);
  }

  const std::string& recibido() const { return recibido_; }
  bool descartado() const { return descartado_; }

 private:
  // descartado_ is never reset: after the first failed test no further piece is spoken. trozo does
  // not return false for it, so the stream runs on and the caller gets the whole text to judge.
  void dar(const std::string& f) {
    if (descartado_) return;
    if (!sigue_(recibido_)) {
      descartado_ = true;
      o_->descartar();
      return;
    }
    o_->frase(f);
  }

  Oyente* o_;
  std::function<bool(const std::string&)> sigue_;
  TroceadorFrases troceador_;
  std::string recibido_;
  bool descartado_ = false;
};

std::string general(const Peticion& p, const conversation::ClienteOpenAI& client, Oyente* o) {
  if (!o) return conversation::preguntar_a_kelo_general(p.texto, core::historial_chat, core::memoria, client);
  Alimentador a(o, [](const std::string& hasta) { return !conversation::respuesta_indica_sin_internet(hasta); });
  try {
    // The listener can stop the answer in two ways: through the result of trozo when text arrives,
    // and through the second callback, which needs no text.
    auto r = conversation::preguntar_a_kelo_general_en_flujo(
        p.texto, core::historial_chat, core::memoria, client, [&a](std::string_view t) { return a.trozo(t); },
        [o] { return o->detenido(); });
    a.fin();
    return r.texto;
  } catch (const std::exception& e) {
    // What was said stays the answer; nothing arrived: the failure is the turn's.
    std::string dicho = util::trim(a.recibido());
    // Rethrows the original failure, so the caller can still tell its kind.
    if (dicho.empty()) throw;
    util::log(std::string("⚠️ La respuesta se cortó a medias: ") + e.what());
    a.fin();
    util::log("💬 KELO (texto): " + dicho);
    return dicho;
  }
}

// cuenta_lo_que_diga is true in documents-only mode, where "not in the documents" is itself the
// final answer and must be spoken rather than held back.
std::optional<std::string> documentos(const Peticion& p, Oyente* o, bool cuenta_lo_que_diga) {
  auto docs = core::indice_documentos();
  if (!o) return docs->responder_desde_documentos(p.texto, p.consulta, core::historial_simple);
  Alimentador a(o, [cuenta_lo_que_diga](const std::string& hasta) {
    return cuenta_lo_que_diga || !core::dice_no_esta_en_documentos(hasta);
  });
  auto r = docs->responder_desde_documentos_en_flujo(p.texto, p.consulta, core::historial_simple,
                                                     [&a](std::string_view t) { return a.trozo(t); });
  if (r) {
    a.fin();
  } else if (!a.recibido().empty() && !a.descartado()) {
    // Skipped when the Alimentador has already told the listener to discard.
    o->descartar();  // said, then dropped by the documents' side
  }
  return r;
}

}  // namespace

Respuesta responder(const Peticion& p, const conversation::ClienteOpenAI& client, Oyente* oyente) {
  Respuesta out;
  std::optional<std::string> doc;
  if (p.modo == core::MODO_NORMAL) {
    util::log("⚡ Modo normal: respondiendo sin documentos.");
    out.texto = general(p, client, oyente);
  } else {
    const bool solo_docs = p.modo == core::MODO_DOCS_ONLY;
    doc = documentos(p, oyente, solo_docs);
    if (solo_docs) {
      // doc stays absent here, so this fixed sentence is not marked as coming from the documents.
      out.texto = doc ? *doc : "No está en los documentos.";
    } else {
      // A blank or "not found" answer counts as no answer. Resetting doc also lets the web check
      // below apply to the general answer that follows.
      if (doc && (util::trim(*doc).empty() || core::dice_no_esta_en_documentos(*doc))) {
        doc.reset();
        if (oyente) oyente->descartar();
      }
      if (!doc) {
        util::log("ℹ️ Documentos no aportan información útil. Usando conocimiento general.");
        out.texto = general(p, client, oyente);
      } else {
        out.texto = *doc;
      }
    }
    // A documents-only answer that says it found nothing is returned as text, but without sources
    // or the documents mark.
    if (doc && out.texto == *doc && !core::dice_no_esta_en_documentos(out.texto)) {
      out.de_documentos = true;
      out.fuentes = core::indice_documentos()->fuentes_usadas();
    }
  }
  // Reached only by general answers: a kept document answer leaves doc set, and documents-only
  // mode never goes to the web.
  if (!doc && p.modo != core::MODO_DOCS_ONLY && conversation::respuesta_indica_sin_internet(out.texto)) {
    if (oyente) oyente->descartar();
    util::log("🌐 (" + p.canal + ") La respuesta indica falta de datos en tiempo real; buscando en internet...");
    // The web answer is not streamed; it reaches the caller only in out.texto.
    out.texto = internet_utils::preguntar_a_kelo_web(p.consulta, client);
  }
  return out;
}

std::string responder_en_la_web(const std::string& consulta, const conversation::ClienteOpenAI& client) {
  return internet_utils::preguntar_a_kelo_web(consulta, client);
}

namespace {

class ServicioDeRespuestas : public core::Respuestas {
 public:
  core::RespuestaDada responder(const core::PeticionRespuesta& p, const openai::ClienteOpenAI& cliente,
                                core::OyenteRespuesta* oyente) override {
    // The namespace must be named: an unqualified call would find this member instead of the free
    // function.
    return respuesta::responder(p, cliente, oyente);
  }
  std::string responder_en_la_web(const std::string& consulta, const openai::ClienteOpenAI& cliente) override {
    return respuesta::responder_en_la_web(consulta, cliente);
  }
};

}  // namespace

void instalar() { core::instalar_respuestas(std::make_shared<ServicioDeRespuestas>()); }

}  // namespace kelo::respuesta
