#include "kelo/core/registro.h"

#include <stdexcept>

#include "kelo/core/ganchos.h"
#include "util/log.h"

namespace kelo::core {

namespace {

// The installed object, or the capability's absent one.
template <class T>
std::shared_ptr<T> instalado(const std::shared_ptr<T>& p) {
  if (p) return p;
  // The static belongs to the template instance, so each capability type has one absent object,
  // built the first time it is needed and shared by its callers. T must be default-constructible,
  // and its base methods define what happens when the capability is missing.
  static const std::shared_ptr<T> ausente = std::make_shared<T>();
  return ausente;
}

}  // namespace

Registro& registro() {
  // Built on the first call, so it is ready even for code that runs during static initialisation.
  static Registro r;
  return r;
}

// The getters return a shared_ptr by value: a caller that keeps it keeps that object alive, even
// if another is installed later.
std::shared_ptr<Voz> voz() { return instalado(registro().voz); }
std::shared_ptr<Grabacion> grabacion() { return instalado(registro().grabacion); }
std::shared_ptr<OtrosReproductores> otros_reproductores() { return instalado(registro().otros_reproductores); }
std::shared_ptr<Musica> musica() { return instalado(registro().musica); }
std::shared_ptr<Placa> placa() { return instalado(registro().placa); }
std::shared_ptr<Ventana> ventana() { return instalado(registro().ventana); }
std::shared_ptr<EnvioTelegram> envio_telegram() { return instalado(registro().envio_telegram); }
std::shared_ptr<Mqtt> mqtt() { return instalado(registro().mqtt); }
std::shared_ptr<IndiceDocumentos> indice_documentos() { return instalado(registro().indice_documentos); }
std::shared_ptr<MantenimientoIndice> mantenimiento_indice() { return instalado(registro().mantenimiento_indice); }
std::shared_ptr<DocumentosRespuesta> documentos_respuesta() { return instalado(registro().documentos_respuesta); }
std::shared_ptr<Actualizacion> actualizacion() { return instalado(registro().actualizacion); }
std::shared_ptr<ServicioRecordatorios> servicio_recordatorios() { return instalado(registro().servicio_recordatorios); }
std::shared_ptr<Alarmas> alarmas() { return instalado(registro().alarmas); }
std::shared_ptr<MemoriaLarga> memoria_larga() { return instalado(registro().memoria_larga); }
std::shared_ptr<Respuestas> respuestas() { return instalado(registro().respuestas); }

// A second install replaces the first, and installing null brings the absent object back.
void instalar_voz(std::shared_ptr<Voz> v) { registro().voz = std::move(v); }
void instalar_grabacion(std::shared_ptr<Grabacion> g) { registro().grabacion = std::move(g); }
void instalar_otros_reproductores(std::shared_ptr<OtrosReproductores> o) {
  registro().otros_reproductores = std::move(o);
}
void instalar_musica(std::shared_ptr<Musica> m) { registro().musica = std::move(m); }
void instalar_placa(std::shared_ptr<Placa> p) { registro().placa = std::move(p); }
void instalar_ventana(std::shared_ptr<Ventana> v) { registro().ventana = std::move(v); }
void instalar_envio_telegram(std::shared_ptr<EnvioTelegram> e) { registro().envio_telegram = std::move(e); }
void instalar_mqtt(std::shared_ptr<Mqtt> m) { registro().mqtt = std::move(m); }
void instalar_indice_documentos(std::shared_ptr<IndiceDocumentos> i) { registro().indice_documentos = std::move(i); }
void instalar_mantenimiento_indice(std::shared_ptr<MantenimientoIndice> m) {
  registro().mantenimiento_indice = std::move(m);
}
void instalar_documentos_respuesta(std::shared_ptr<DocumentosRespuesta> d) {
  registro().documentos_respuesta = std::move(d);
}
void instalar_memoria_larga(std::shared_ptr<MemoriaLarga> m) { registro().memoria_larga = std::move(m); }
void instalar_actualizacion(std::shared_ptr<Actualizacion> a) { registro().actualizacion = std::move(a); }
void instalar_servicio_recordatorios(std::shared_ptr<ServicioRecordatorios> s) {
  registro().servicio_recordatorios = std::move(s);
}
void instalar_alarmas(std::shared_ptr<Alarmas> a) { registro().alarmas = std::move(a); }
void instalar_respuestas(std::shared_ptr<Respuestas> r) { registro().respuestas = std::move(r); }

// ---------------------------------------------------------------- absent capabilities

void Voz::hablar_con_boton(const std::string& texto, const PuertoPlaca&) {
  // Without a voice the reply still reaches the user as a log line, between the same two state
  // changes as speech; the port is not used.
  actualizar_estado_kelo("hablando", "");
  util::log("🔊 KELO: " + texto);
  actualizar_estado_kelo("inactivo", "");
}

void MantenimientoIndice::resetear_indice_documentos() {
  // Throws instead of doing nothing, so that a caller cannot take a missing index for one that was
  // reset.
  throw std::runtime_error("la base de documentos no está disponible");
}

void MantenimientoIndice::recargar_rag_en_memoria() {
  // Fails like the reset above: returning normally would suggest that the documents had been
  // reloaded.
  throw std::runtime_error("la base de documentos no está disponible");
}

}  // namespace kelo::core
