/*
 * Connects notes and documents to the core: two note commands become skills, one object answers
 * questions from the documents, and another resets or reloads their index. Preparation runs on a
 * service thread that hands its store to rag_utils for publication. Answers look up the published
 * store at the time of the question, so one that comes too early may get a progress message
 * instead. The core has none of this until instalar() runs.
 */
#include "kelo/notes/instalar.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/indice_documentos.h"
#include "kelo/core/capacidades/mantenimiento_indice.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/habilidades.h"
#include "kelo/core/servicios.h"
#include "kelo/notes/mantenimiento_indice.h"
#include "kelo/notes/notas.h"
#include "rag_utils/almacen.h"
#include "rag_utils/indice.h"
#include "rag_utils/progreso.h"
#include "rag_utils/respuestas.h"
#include "util/log.h"

namespace kelo::notes {

namespace {

class IndiceFaiss : public core::IndiceDocumentos {
 public:
  // Runs beside the assistant: questions and commands are answered meanwhile.
  void preparar_rag() override {
    // Checking hilo_ and replacing it form one step under this lock, so two simultaneous calls
    // cannot both launch a thread.
    std::lock_guard<std::mutex> lk(m_);
    if (hilo_ && !hilo_->terminado()) {
      rag_utils::encargar_si_de_fondo();
      return;
    }
    hilo_ = core::lanzar_hilo("índice de documentos", [](const std::stop_token& parar) {
      // The stop token is captured by copy, and copies share one stop state, so a stop requested
      // of the service thread shows up in the predicate given to the preparation.
      rag_utils::preparar_de_fondo([](rag_utils::AlmacenPtr a) { rag_utils::publicar_vectorstore(std::move(a)); },
                                   [parar] { return parar.stop_requested(); });
    });
  }
  bool es_confirmacion_corta(const std::string& texto) override { return rag_utils::es_confirmacion_corta(texto); }
  std::optional<std::string> responder_desde_documentos(const std::string& pregunta, const std::string& consulta,
                                                        const core::HistorialSimple& historial) override {
    // The empty callback marks an answer that is not delivered in pieces; otherwise both variants
    // follow the same path.
    return responder(pregunta, consulta, historial, {});
  }
  std::optional<std::string> responder_desde_documentos_en_flujo(
      const std::string& pregunta, const std::string& consulta, const core::HistorialSimple& historial,
      const std::function<bool(std::string_view)>& por_trozo) override {
    return responder(pregunta, consulta, historial, por_trozo);
  }
  std::vector<std::string> fuentes_usadas() override { return rag_utils::fuentes_ultima_respuesta(); }

 private:
  static std::optional<std::string> responder(const std::string& pregunta, const std::string& consulta,
                                              const core::HistorialSimple& historial,
                                              const std::function<bool(std::string_view)>& por_trozo) {
    auto vs = rag_utils::vectorstore_global();
    // With no store, 3 documents done and 10 in total, the reply ends in "3 de 10." and the
    // question goes no further. Without a count, or with a total of 0, the null store is passed on
    // to rag_utils below.
    if (!vs) {
      // With nothing found to read (yet), there is nothing to wait for: no "0 de 0".
      if (auto avance = rag_utils::avance_de_fondo(); avance && avance->total > 0) {
        util::log("ℹ️ El índice de documentos aún se está preparando.");
        return "Todavía estoy leyendo tus documentos: " + std::to_string(avance->hechos) + " de " +
               std::to_string(avance->total) + ".";
      }
    }
    return rag_utils::responder_desde_documentos(pregunta, consulta, historial, vs, core::llm_docs(), por_trozo);
  }

  std::mutex m_;
  // The last preparation launched, guarded by m_; null until the first one, and kept after it ends
  // until the next replaces it.
  core::HiloServicioPtr hilo_;
};

class MantenimientoDocumentos : public core::MantenimientoIndice {
 public:
  // The notes:: qualifier is needed: the bare name would find this member first and call itself
  // without end.
  void resetear_indice_documentos() override { notes::resetear_indice_documentos(); }
  void recargar_rag_en_memoria() override { notes::recargar_rag_en_memoria(); }
};

}  // namespace

void instalar() {
  core::registrar_habilidad({.nombre = "nota_simple",
                             .manejar = [](const core::Solicitud& p) { return manejar_comando_nota_simple(p.texto); },
                             .tema = "Notas",
                             .ejemplos = {"anota que el gas se paga el lunes"},
                             .etiqueta_voz = "nota simple"});
  // The client is obtained when a command is handled, not at installation.
  core::registrar_habilidad(
      {.nombre = "nota_inteligente",
       .manejar =
           [](const core::Solicitud& p) { return manejar_comando_nota_inteligente(p.texto, conversation::cliente()); },
       .etiqueta_voz = "nota pro"});
  core::instalar_mantenimiento_indice(std::make_shared<MantenimientoDocumentos>());
  core::instalar_indice_documentos(std::make_shared<IndiceFaiss>());
  rag_utils::fijar_aviso_detalle([](const std::string& detalle) { core::actualizar_detalle_estado(detalle); });
}

}  // namespace kelo::notes
