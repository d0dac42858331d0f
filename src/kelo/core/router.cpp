#include "kelo/core/router.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "kelo/core/capacidades/documentos_respuesta.h"
#include "kelo/core/capacidades/indice_documentos.h"
#include "kelo/core/capacidades/musica.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/placa.h"
#include "kelo/core/capacidades/respuestas.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/memoria_diferida.h"
#include "kelo/core/pasos.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::core {
namespace {

const std::vector<std::string> kMostrar = {"muestramelo", "muéstramelo"};
// The list serves twice: web looks for these phrases in the lowercased request, and consulta_web
// cuts them out of the original text. A bare "internet" already selects the web step, so only the
// entries with "web" or "google" decide there; the others matter for the cutting.
const std::vector<std::string> COMANDOS_WEB = {"consulta en internet", "consulten en internet", "consulta en la web",
                                               "consulta en web",      "busca en internet",     "búscalo en internet",
                                               "buscalo en internet",  "búscame en internet",   "buscame en internet",
                                               "consulta en google"};
const std::vector<std::string> kImprimirUltimo = {
    "imprimelo",          "imprímelo", "imprimela", "imprímela", "imprime eso", "imprime la información anterior",
    "imprime lo anterior"};
// One of these words passes the request on even if it also asks to print. "crea un documento e
// imprímelo" matches "imprímelo" but also "crea", so imprimir_ultima declines and the text can
// reach contestar, which extracts document orders itself.
const std::vector<std::string> kExclusionImprimir = {"crea", "créame", "creame", "crear", "documento", "archivo"};

// One spoken turn: the request, the turn mode and the board (or none).
struct Turno {
  Solicitud p;
  const std::string& modo;
  const PuertoPlaca& ser;
};

void estado(const std::string& e) { actualizar_estado_kelo(e, ""); }

// Common ending for a reply: show it, "STOP" to the board, speak, resume other players.
void final_comun(const std::string& r, const PuertoPlaca& ser, const std::string& etiqueta = "") {
  actualizar_ventana_respuesta(r);
  if (ser) placa()->enviar(ser, "STOP");
  try {
    voz()->hablar_con_boton(r, ser);
    otros_reproductores()->reanudar_musica_externa();
  } catch (const std::exception& e) {
    util::log("❌ Error al generar/reproducir audio" + etiqueta + ": " + e.what());
  }
}

// A step's reply, when it gave one, goes through the common ending and ends the turn.
bool decir(const Turno& t, const Respuesta& r, const char* etiqueta = "") {
  if (!r) return false;
  final_comun(*r, t.ser, etiqueta);
  return true;
}

// In seconds. Atomic, so fijar_pausa_fin_turno can change it while another thread is ending a
// turn.
std::atomic<double> g_pausa_fin_turno{0.2};

// "Fuentes: a.pdf, b.docx", or empty without files.
std::string pie_de_fuentes(const std::vector<std::string>& fuentes) {
  std::string pie;
  for (const auto& f : fuentes) pie += (pie.empty() ? "Fuentes: " : ", ") + f;
  return pie;
}

void fin_de_turno(const PuertoPlaca& ser, const std::string& cola) {
  util::log("");
  util::log("--- Fin de turno de KELO" + cola + " ---");
  util::log("");
  if (ser) placa()->limpiar(ser);
  util::dormir(g_pausa_fin_turno.load());
}

// The process-wide client lives for the whole process once start-up created it.
const openai::ClienteOpenAI& cliente_o_error() {
  auto c = openai::cliente();
  if (!c) throw openai::ErrorOpenAI(openai::ClaseErrorOpenAI::otro, "no hay cliente de OpenAI", 0);
  return *c;
}

// Shows the last answer; nothing is spoken and nothing is sent to the board.
bool mostrar_ultima(const Turno& t) {
  if (!contiene_alguna(t.p.t_lower, kMostrar)) return false;
  std::string ultima;
  {
    // The answer is copied under the lock so that the window calls below do not run while holding
    // it.
    std::lock_guard<std::recursive_mutex> lk(historial_lock);
    ultima = ultima_respuesta_util;
  }
  actualizar_ventana_respuesta(ultima.empty() ? "No tengo una respuesta reciente." : ultima);
  mostrar_ventana_respuesta();
  estado("inactivo");
  return true;
}

bool web(const Turno& t) {
  bool usar_web = util::contiene(t.p.t_lower, "internet") || contiene_alguna(t.p.t_lower, COMANDOS_WEB);
  util::log(std::string("[WEB] usar_web=") + (usar_web ? "True" : "False") + " | texto='" + t.p.t_lower + "'");
  if (!usar_web) return false;
  std::string consulta = consulta_web(t.p.texto);
  if (t.ser) placa()->enviar(t.ser, "THINK");
  std::string respuesta;
  std::optional<ActualizacionMemoria> act;
  {
    auto lk = tomar_historial_al_dia();
    respuesta = respuestas()->responder_en_la_web(consulta, cliente_o_error());
    anotar_en_historiales(t.p.texto, respuesta);
    act.emplace(t.p.texto, respuesta);
    ultima_respuesta_util = respuesta;
  }
  act->lanzar();  // beside the speech
  final_comun(respuesta, t.ser, " (web)");
  fin_de_turno(t.ser, " (web)");
  return true;
}

// Music: after the reply has been spoken the player goes on (continue, next) or the
// other players are resumed, unless music was paused or started on request.
bool musica_voz(const Turno& t) {
  try {
    auto r = paso_musica(t.p);
    if (!r) return false;
    actualizar_ventana_respuesta(r->respuesta);
    if (t.ser) placa()->enviar(t.ser, "STOP");
    voz()->hablar_con_boton(r->respuesta, t.ser);
    auto m = musica();
    auto otros = otros_reproductores();
    switch (r->accion) {
      case AccionMusica::pausa:
        break;
      case AccionMusica::continuar:
        if (m->vlc_activo())
          m->continuar_musica_vlc();
        else
          otros->reanudar_musica_externa();
        break;
      case AccionMusica::siguiente:
        if (m->vlc_activo())
          m->continuar_musica_vlc();
        else
          otros->cancelar_reanudacion_musica();
        break;
      case AccionMusica::reproducir:
        if (r->iniciada)
          otros->cancelar_reanudacion_musica();
        else
          otros->reanudar_musica_externa();
        break;
    }
  } catch (const std::exception& e) {
    util::log(std::string("❌ Error al generar/reproducir audio: ") + e.what());
  }
  return true;
}

// Saves the last answer as a document and prints it.
bool imprimir_ultima(const Turno& t) {
  if (!contiene_alguna(t.p.t_lower, kImprimirUltimo) || contiene_alguna(t.p.t_lower, kExclusionImprimir)) return false;
  std::string ultima;
  {
    std::lock_guard<std::recursive_mutex> lk(historial_lock);
    ultima = ultima_respuesta_util;
  }
  std::string resp;
  if (!ultima.empty()) {
    auto d = documentos_respuesta();
    std::string ruta = d->guardar_respuesta_en_documento(ultima);
    if (!ruta.empty()) {
      {
        std::lock_guard<std::recursive_mutex> lk(historial_lock);
        // Recorded before printing, so the path of the new file is kept even when imprimir_archivo
        // fails.
        ultima_ruta_creada = ruta;
      }
      resp = d->imprimir_archivo(ruta)
                 ? "He enviado a imprimir la última información que te di."
                 : "Creé el archivo con la última información, pero hubo un problema al enviarlo a imprimir.";
    } else {
      resp = "Intenté crear el archivo con la última información, pero hubo un problema al guardarlo.";
    }
  } else {
    resp = "Por ahora no tengo ninguna respuesta reciente para imprimir.";
  }
  imprimir_respuesta_local(resp);
  final_comun(resp, t.ser);
  return true;
}

// The spoken side of a streamed answer: the window follows it as it grows, its pieces are
// spoken as they come ("STOP" to the board before the first), and a silenced answer stops
// the stream.
class OyenteVoz : public OyenteRespuesta {
 public:
  OyenteVoz(std::shared_ptr<Voz> v, const PuertoPlaca& ser) : v_(std::move(v)), ser_(ser) {}
  ~OyenteVoz() override {
    if (habla_) {
      habla_->detener();
      terminar_sin_fallo();
    }
  }
  OyenteVoz(const OyenteVoz&) = delete;
  OyenteVoz& operator=(const OyenteVoz&) = delete;

  void crece(const std::string& hasta_ahora) override { mostrar_respuesta_en_curso(hasta_ahora); }
  void frase(const std::string& f) override {
    if (detenido_) return;
    if (!habla_) {
      if (ser_) placa()->enviar(ser_, "STOP");
      habla_ = v_->empezar_a_hablar(ser_);
    }
    habla_->decir(f);
    dicho_ += f;
  }
  void descartar() override {
    if (!habla_) return;
    habla_->detener();
    terminar_sin_fallo();
    habla_.reset();
    dicho_.clear();
  }
  bool detenido() override {
    if (!detenido_ && habla_ && habla_->detenida()) detenido_ = true;
    return detenido_;
  }

  // Says what is still to be said of `hablado` (the answer and its sentence) and waits
  // for the end; throws what speaking throws.
  void terminar(const std::string& respuesta, const std::string& hablado) {
    const bool en_curso = habla_ && !dicho_.empty() && util::trim(dicho_) == respuesta;
    if (!en_curso) {
      descartar();
      if (detenido_) return;  // silenced: nothing more is said
      if (ser_) placa()->enviar(ser_, "STOP");
      habla_ = v_->empezar_a_hablar(ser_);
      habla_->decir(hablado);
    } else if (hablado.size() > respuesta.size()) {
      habla_->decir(hablado.substr(respuesta.size()));
    }
    auto h = std::move(habla_);
    h->terminar(hablado);
  }

 private:
  void terminar_sin_fallo() {
    try {
      habla_->terminar("");
    } catch (const std::exception& e) {
      util::log(std::string("❌ Error al generar/reproducir audio: ") + e.what());
    }
  }

  std::shared_ptr<Voz> v_;
  const PuertoPlaca& ser_;
  std::unique_ptr<HablaEnCurso> habla_;
  std::string dicho_;  // the pieces given to habla_
  bool detenido_ = false;
};

// The answer from the documents, the general model or the web, spoken while it arrives;
// always takes the request.
bool contestar(const Turno& t) {
  const std::string& texto_original = t.p.texto;
  auto [limpio, crear, imprimir] = documentos_respuesta()->procesar_comandos_documento(texto_original);
  bool corta = indice_documentos()->es_confirmacion_corta(limpio);

  OyenteVoz oyente(voz(), t.ser);
  std::string respuesta;
  std::string hablado;
  std::optional<ActualizacionMemoria> act;
  {
    auto lk = tomar_historial_al_dia();
    std::string consulta = limpio;
    if (!corta && util::longitud_u8(limpio) > 3) ultima_pregunta_contenido = limpio;
    if (corta && ultima_pregunta_contenido) consulta = *ultima_pregunta_contenido;
    lk.unlock();
    if (t.ser) placa()->enviar(t.ser, "THINK");
    lk = tomar_historial_al_dia();

    auto r = respuestas()->responder({limpio, consulta, t.modo, "Micrófono"}, cliente_o_error(), &oyente);
    respuesta = r.texto;
    ultima_respuesta_util = respuesta;
    // Under the answer in the window: the files a document answer used.
    actualizar_ventana_respuesta(respuesta, r.de_documentos ? pie_de_fuentes(r.fuentes) : "");
    anotar_en_historiales(texto_original, respuesta);
    act.emplace(texto_original, respuesta);
    hablado = respuesta_con_documento(respuesta, crear, imprimir);
  }
  // The whole answer is known: the memory update runs while it is being said.
  act->lanzar();
  try {
    oyente.terminar(respuesta, hablado);
    otros_reproductores()->reanudar_musica_externa();
  } catch (const std::exception& e) {
    util::log(std::string("❌ Error al generar/reproducir audio: ") + e.what());
  }
  fin_de_turno(t.ser, "");
  return true;
}

using PasoVoz = bool (*)(const Turno&);

// The steps this chain runs itself; every other name of its order is a skill.
const PasoCadena<PasoVoz> PASOS_PROPIOS[] = {
    {"mostrar_ultima", mostrar_ultima}, {"web", web}, {"musica", musica_voz}, {"imprimir_ultima", imprimir_ultima},
    {"respuesta", contestar},
};

// Runs the named step; true when it took the request.
bool ejecutar_paso(const std::string& nombre, const Turno& t) {
  for (const auto& p : PASOS_PROPIOS)
    if (nombre == p.nombre) return p.ejecutar(t);
  const Habilidad* h = habilidad_para(nombre, Canal::local);
  if (!h) return false;
  const std::string etiqueta = h->etiqueta_voz.empty() ? "" : " (" + h->etiqueta_voz + ")";
  return decir(t, usar_habilidad(*h, t.p), etiqueta.c_str());
}

}  // namespace

void fijar_pausa_fin_turno(double segundos) { g_pausa_fin_turno = segundos; }

std::string consulta_web(const std::string& texto_original) {
  std::string q = texto_original;
  for (const auto& f : COMANDOS_WEB) q = util::reemplazar_todo(q, f, "");
  // With "busca en internet, el precio del oro" the cut leaves ", el precio del oro" and this
  // strip gives "el precio del oro". A request that was nothing but the phrase ends up empty, and
  // the original text is returned.
  q = util::strip_chars(q, " ,.;");
  return q.empty() ? texto_original : q;
}

std::vector<std::string> pasos_cadena_voz() { return orden_cadena(Canal::local); }

void procesar_texto_usuario(const std::string& texto_original, const std::string& modo, const PuertoPlaca& ser,
                            const std::function<void()>& en_marcha) {
  Turno t{solicitud_de(texto_original), modo, ser};
  if (t.p.t_lower.empty()) return;
  estado("pensando");
  if (en_marcha) en_marcha();
  // What the models see includes the memory update of the turn before.
  esperar_memoria_al_dia();
  // The first step that takes the request ends the turn.
  for (const auto& nombre : orden_cadena(Canal::local))
    if (ejecutar_paso(nombre, t)) return;
}

}  // namespace kelo::core
