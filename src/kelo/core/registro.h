#pragma once
// What the subsystems installed into the core: their skills and one object per
// capability. Each subsystem's instalar() fills its own part once at start-up, before any
// thread reads it (see app/app.cpp). A capability left empty is absent: its accessor
// (core::voz(), core::musica(), ...) gives the capability's base class, which does
// nothing, so no caller checks for it.
//
// The registry is a value: a copy saves what is installed and assigning it back restores
// it (tests do so around each case).
#include <memory>
#include <vector>

#include "kelo/core/capacidades/actualizacion.h"
#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/capacidades/documentos_respuesta.h"
#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/indice_documentos.h"
#include "kelo/core/capacidades/mantenimiento_indice.h"
#include "kelo/core/capacidades/memoria.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/capacidades/musica.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/placa.h"
#include "kelo/core/capacidades/respuestas.h"
#include "kelo/core/capacidades/servicio_recordatorios.h"
#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/habilidades.h"

namespace kelo::core {

struct Registro {
  std::vector<Habilidad> habilidades;  // in the order they were registered
  std::shared_ptr<Voz> voz;
  std::shared_ptr<Grabacion> grabacion;
  std::shared_ptr<OtrosReproductores> otros_reproductores;
  std::shared_ptr<Musica> musica;
  std::shared_ptr<Placa> placa;
  std::shared_ptr<Ventana> ventana;
  std::shared_ptr<EnvioTelegram> envio_telegram;
  std::shared_ptr<Mqtt> mqtt;
  std::shared_ptr<IndiceDocumentos> indice_documentos;
  std::shared_ptr<MantenimientoIndice> mantenimiento_indice;
  std::shared_ptr<DocumentosRespuesta> documentos_respuesta;
  std::shared_ptr<Actualizacion> actualizacion;
  std::shared_ptr<ServicioRecordatorios> servicio_recordatorios;
  std::shared_ptr<Alarmas> alarmas;
  std::shared_ptr<MemoriaLarga> memoria_larga;
  std::shared_ptr<Respuestas> respuestas;
};

Registro& registro();

}  // namespace kelo::core
