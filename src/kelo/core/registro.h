#pragma once
// The slots through which the subsystems plug into the core. Each subsystem fills its
// own slots once at start-up, before any thread reads them (see app/app.cpp); an empty
// slot means that the subsystem is absent and the core behaves as if its handler
// returned nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "serial_utils/puerto.h"
#include "util/json_archivo.h"
#include "util/sync.h"

namespace kelo::core {

// Who asked: a chat id when the request came from Telegram, absent for voice, window,
// keyboard and MQTT requests.
struct ContextoPeticion {
  std::optional<std::string> chat_id;
};

// A local handler: the reply text, or absent when the request is not its own.
using Manejador = std::function<std::optional<std::string>(const std::string& texto, const ContextoPeticion& ctx)>;

// A song or a music folder as the router sees it.
struct ElementoMusica {
  std::string nombre_original;
  std::string ruta;
};

using HistorialSimple = std::vector<std::pair<std::string, std::string>>;

struct Registro {
  // Local handlers of the router chain, in the router's order.
  Manejador manejar_mensaje_telegram_local;
  Manejador manejar_comando_fecha;
  Manejador manejar_admin_recordatorios;
  Manejador manejar_confirmacion_recordatorio;
  Manejador manejar_comando_recordatorio;
  Manejador manejar_comando_dispositivo_wifi;
  Manejador manejar_comando_nota_simple;
  Manejador manejar_comando_nota_inteligente;
  Manejador manejar_envio_archivo;

  // Music library and player.
  std::function<bool(const std::string&)> es_comando_musica;
  std::function<std::optional<ElementoMusica>(const std::string&)> buscar_carpeta_por_texto;
  std::function<bool(const ElementoMusica&)> reproducir_carpeta;
  std::function<std::optional<ElementoMusica>(const std::string&)> buscar_cancion_por_texto;
  std::function<bool(const ElementoMusica&)> reproducir_cancion;
  std::function<bool()> siguiente_musica;
  std::function<bool()> vlc_activo;
  std::function<bool()> pausar_musica_vlc;
  std::function<bool()> continuar_musica_vlc;

  // Other players and the master volume.
  std::function<void()> pausar_musica_externa;
  std::function<void()> reanudar_musica_externa;
  std::function<void()> cancelar_reanudacion_musica;
  std::function<void()> restaurar_volumen;

  // Answer documents and printing.
  // (text without the commands, create a document, print it)
  std::function<std::tuple<std::string, bool, bool>(const std::string&)> procesar_comandos_documento;
  std::function<std::string(const std::string&)> guardar_respuesta_en_documento;  // path or ""
  std::function<bool(const std::string&)> imprimir_archivo;

  // Document answers: (question, search query, historial_simple) -> answer, or absent
  // when the documents give nothing. Uses the process-wide index and document model.
  std::function<bool(const std::string&)> es_confirmacion_corta;
  std::function<std::optional<std::string>(const std::string& pregunta, const std::string& consulta,
                                           const HistorialSimple& historial)>
      responder_desde_documentos;

  // Speech. hablar_con_boton speaks and returns when the speech is over, was stopped or
  // never started; a failure to generate or play it throws (callers print it).
  std::function<void(const std::string& texto, const serial_utils::SerialPtr& ser)> hablar_con_boton;
  std::function<bool()> audio_reproduciendo;
  std::function<bool()> detener_audio_si_hablando;
  std::function<void()> beep_boton;

  // Recording and transcription (the main loop's listening turn).
  std::function<void()> iniciar_ciclo_grabacion;
  std::function<bool()> grabar_audio;
  std::function<std::string()> obtener_ultimo_error_audio;
  std::function<void()> limpiar_error_audio;
  std::function<void()> marcar_fin_grabacion_por_boton;
  std::function<std::string()> transcribir_audio;  // a service failure throws

  // Button board.
  std::function<std::optional<std::string>(const std::optional<std::string>& preferido)> detectar_puerto;
  std::function<serial_utils::SerialPtr(const std::string& puerto)> conectar_arduino;  // blocks until open
  // Waits up to timeout_s for a button line: the mode ("normal", "docs_only"),
  // "aviso_local", or absent. Throws serial_utils::ErrorSerie when the port fails.
  std::function<std::optional<std::string>(const serial_utils::SerialPtr&, double timeout_s, bool mostrar_prompt)>
      esperar_boton_arduino;
  // Runs on its own thread during a recording until `parar` is set.
  std::function<void(serial_utils::SerialPtr, std::shared_ptr<util::Evento> parar, double timeout_s)>
      monitorear_boton_mientras_graba;

  // Window and hotkeys. iniciar_ventana_texto returns false when no desktop is usable.
  std::function<bool(const std::string& puerto_inicial, bool abrir_config)> iniciar_ventana_texto;
  std::function<bool()> hay_ventana;
  std::function<void(const std::string&)> ventana_set_response;
  std::function<void(const std::string& estado, const std::string& detalle)> ventana_set_status;
  std::function<void()> ventana_show;
  // A yes/no question in a box owned by the window, asked on the GUI thread; the caller
  // waits for the answer. Absent when the box could not be shown.
  std::function<std::optional<bool>(const std::string& titulo, const std::string& texto)> preguntar_si_no;
  std::function<void()> iniciar_hotkeys_globales;

  // Start-up services, in start order.
  std::function<void()> iniciar_check_actualizaciones;
  std::function<void()> iniciar_recordatorios;  // load the reminders and start the scheduler
  std::function<void()> preparar_rag;           // prepare the document index
  std::function<void()> cargar_musica;          // scan the music folder
  std::function<void()> iniciar_telegram;       // start the bot thread (token set)

  // Telegram sending (filled by the Telegram subsystem); chat_id absent = the owner's chat.
  std::function<void(const std::string& texto, const std::optional<std::string>& chat_id)> enviar_telegram_texto;
  std::function<void(const std::string& texto, const std::optional<std::string>& chat_id)>
      enviar_telegram_audio_desde_texto;

  // Document index maintenance (the window's "Actualizar documentos").
  std::function<void()> resetear_indice_documentos;
  std::function<void()> recargar_rag_en_memoria;

  // MQTT (filled by the bridge).
  std::function<void(const util::json& cfg)> iniciar_mqtt;
  std::function<void(const std::string& suffix, const std::string& payload, bool retain)> mqtt_publicar;
};

Registro& registro();

// Calls a handler slot; absent when the slot is empty.
std::optional<std::string> llamar(const Manejador& m, const std::string& texto, const ContextoPeticion& ctx = {});

}  // namespace kelo::core
