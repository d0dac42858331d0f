#include "kelo/core/arranque.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "kelo/core/ajustes.h"
#include "kelo/core/capacidades/actualizacion.h"
#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/indice_documentos.h"
#include "kelo/core/capacidades/memoria.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/capacidades/musica.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/placa.h"
#include "kelo/core/capacidades/servicio_recordatorios.h"
#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/config.h"
#include "kelo/core/despertador.h"
#include "kelo/core/estado.h"
#include "kelo/core/fallo_turno.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/router.h"
#include "kelo/core/servicios.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/rutas.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::core {
namespace {

void mostrar_en_ventana(const std::string& texto) {
  auto v = ventana();
  if (v->hay_ventana()) v->set_response(texto);
}

// Runs one routed turn. A failing service (the chat model unreachable, a rejected key,
// a rate limit) must not end the loop: the user hears what happened and what to do, and
// the assistant goes back to idle.
void ejecutar_turno(const std::string& texto, const std::string& modo, const PuertoPlaca& ser,
                    const std::function<void()>& en_marcha = {}) {
  try {
    procesar_texto_usuario(acotar_entrada(texto), modo, ser, en_marcha);
  } catch (const std::exception& e) {
    util::log(std::string("❌ Error al procesar la petición: ") + e.what());
    avisar_fallo_de_turno(
        e, "Lo siento, no pude responder: el servicio no está disponible ahora. Inténtalo de nuevo en un momento.",
        ser);
  }
}

void pausar_otros_en_paralelo() { otros_reproductores()->pausar_musica_externa_en_paralelo(); }

// A missing or blank mode means MODO_NORMAL; any other is passed on without its surrounding
// blanks.
std::string modo_de(const std::optional<std::string>& m) {
  if (!m) return MODO_NORMAL;
  std::string t = util::trim(*m);
  return t.empty() ? std::string(MODO_NORMAL) : t;
}

PuertoPlaca conectar(const std::string& puerto) {
  PuertoPlaca ser = placa()->conectar_arduino(puerto);
  if (ser) placa()->enviar(ser, "STOP");
  actualizar_serial_conn(ser);
  return ser;
}

struct EstadoBucle {
  PuertoPlaca ser;
  std::string puerto;  // remembered for reconnection
  bool prompt_mostrado = false;
  bool aviso_sin_placa = false;
};

// The listening turn: record, transcribe, route.
void turno_escucha(EstadoBucle& st, const std::string& modo) {
  if (!mic_session_lock.try_lock_for(std::chrono::seconds(1))) return;
  auto grab = grabacion();
  auto otros = otros_reproductores();
  std::shared_ptr<util::Evento> parar_monitor;
  std::thread monitor;
  auto detener_monitor = [&] {
    if (parar_monitor) parar_monitor->set();
    if (monitor.joinable()) {
      // The monitor polls with a short read time-out; it ends promptly once told to.
      monitor.join();
    }
  };
  try {
    otros->pausar_musica_externa();
    grab->iniciar_ciclo_grabacion();
    actualizar_estado_kelo("escuchando", "");
    mic_listening_event.set();
    if (st.ser) {
      placa()->limpiar(st.ser);
      parar_monitor = std::make_shared<util::Evento>();
      monitor = std::thread(
          [p = placa(), ser = st.ser, parar_monitor] { p->monitorear_boton_mientras_graba(ser, parar_monitor, 0.1); });
    }
    bool ok = grab->grabar_audio();
    detener_monitor();
    if (!ok) {
      mic_listening_event.clear();
      otros->restaurar_volumen();
      otros->reanudar_musica_externa();
      std::string err = grab->obtener_ultimo_error_audio();
      if (err == "no_mic") {
        actualizar_ventana_respuesta("⚠️ No hay micrófono conectado. Conecta uno y vuelve a intentar.");
        mostrar_ventana_respuesta();
        actualizar_estado_kelo("sin_mic", "");
      } else {
        actualizar_estado_kelo("error", "");
      }
      grab->limpiar_error_audio();
      if (st.ser) {
        placa()->enviar(st.ser, "STOP");
        placa()->limpiar(st.ser);
        util::dormir(0.3);
      }
    } else {
      mic_listening_event.clear();
      grab->limpiar_error_audio();
      actualizar_estado_kelo("pensando", "");
      std::string texto;
      try {
        texto = grab->transcribir_audio();
      } catch (...) {
        otros->restaurar_volumen();
        throw;
      }
      otros->restaurar_volumen();
      if (util::trim(texto).empty()) {
        otros->reanudar_musica_externa();
        util::log("⚠️ No se detectó texto. Intenta de nuevo.");
        util::log("");
        actualizar_estado_kelo("inactivo", "");
        if (st.ser) {
          placa()->enviar(st.ser, "STOP");
          placa()->limpiar(st.ser);
          util::dormir(0.3);
        }
      } else {
        // Cut once: what is shown, published and answered is the same text.
        const std::string dicho = acotar_entrada(util::trim(texto));
        mostrar_transcripcion(dicho);
        ejecutar_turno(dicho, modo, st.ser);
        olvidar_transcripcion();
      }
    }
  } catch (const std::exception& e) {
    util::log(std::string("❌ Error en el turno de voz: ") + e.what());
    avisar_fallo_de_turno(e, "Lo siento, no pude entender el audio: el servicio no está disponible ahora.", st.ser);
  }
  olvidar_transcripcion();
  detener_monitor();
  mic_listening_event.clear();
  mic_session_lock.unlock();
}

// Reading and resetting under one lock makes an override count for a single trigger, and a value
// set in between cannot be lost. Without an override the mode is MODO_NORMAL.
std::string tomar_modo_override() {
  std::lock_guard<std::mutex> lk(mic_mode_override_lock);
  std::string m = mic_mode_override.value_or(MODO_NORMAL);
  mic_mode_override.reset();
  return m;
}

// The longest the loop sleeps without looking at its sources; each of them wakes it at once
// (a queue put, a trigger, the end of a local announcement's listening, a line from the
// board, the stop), so this only bounds the cost of a wake-up that got lost.
constexpr double kEsperaMaximaBucle = 1.0;
// The read that follows the board's "something is there": a whole line is taken at once,
// a line still arriving gets this long to end.
constexpr double kLecturaPlaca = 0.02;

void bucle_principal(EstadoBucle& st) {
  Despertador& despertador = despertador_bucle();
  std::stop_callback al_parar(util::token_parada(), [&despertador] { despertador.despertar(); });
  while (!parada_pedida()) {
    // What rang before this look is answered by it; a ring after it ends the next wait.
    despertador.vaciar();
    // The outside music is paused beside the turn, not before it: the pause starts once
    // the turn is under way ("pensando" is out), and our first sound, like a music
    // request, waits for it.
    if (auto item = ui_input_queue.get_nowait()) {
      ejecutar_turno(item->texto, modo_de(item->modo), st.ser, pausar_otros_en_paralelo);
      continue;
    }
    if (auto item = mqtt_input_queue.get_nowait()) {
      ejecutar_turno(item->texto, modo_de(item->modo), st.ser, pausar_otros_en_paralelo);
      continue;
    }
    if (auto puerto = ui_port_queue.get_nowait()) {
      ajustes::puerto_forzado.fijar(*puerto);
      st.puerto = *puerto;
      if (st.ser) {
        placa()->cerrar(st.ser);
      }
      st.ser = nullptr;
      actualizar_serial_conn(nullptr);
      util::log("🔌 Conectando al puerto seleccionado: " + *puerto);
      st.ser = conectar(*puerto);
      st.prompt_mostrado = false;
    }
    if (aviso_local_listening_event.is_set()) {
      despertador.esperar(kEsperaMaximaBucle);
      continue;
    }
    std::optional<std::string> modo;
    if (mic_trigger_event.is_set()) {
      mic_trigger_event.clear();
      if (aviso_local_waiting_event.is_set()) {
        aviso_local_trigger_event.set();
        continue;
      }
      if (alarmas()->detener_alarmas_sonando()) continue;  // the Enter key stopped a ringing alarm
      modo = tomar_modo_override();
      if (st.ser) placa()->enviar(st.ser, "LISTEN_ON");
    } else if (st.ser) {
      std::optional<std::string> res;
      try {
        if (!st.prompt_mostrado) {
          placa()->limpiar(st.ser);
          placa()->enviar(st.ser, "STOP");
          // The prompt, and a line already there; the wait below does the rest.
          res = placa()->esperar_boton_arduino(st.ser, 0.0, true);
        } else if (placa()->esperar_entrada(st.ser, kEsperaMaximaBucle, despertador.fd())) {
          res = placa()->esperar_boton_arduino(st.ser, kLecturaPlaca, false);
        }
      } catch (const ErrorPlaca&) {
        util::log("🔌 Conexión con Arduino/ESP32 perdida. Reintentando...");
        placa()->cerrar(st.ser);
        actualizar_serial_conn(nullptr);
        st.ser = conectar(st.puerto);
        st.prompt_mostrado = false;
        continue;
      }
      if (!res) {
        st.prompt_mostrado = true;
        continue;
      }
      st.prompt_mostrado = false;
      if (*res == MODO_AVISO_LOCAL) continue;
      if (aviso_local_waiting_event.is_set()) {
        aviso_local_trigger_event.set();
        continue;
      }
      placa()->enviar(st.ser, "LISTEN_ON");
      modo = *res;
    } else {
      if (!st.aviso_sin_placa) {
        st.aviso_sin_placa = true;
        util::log("");
        util::log("(No hay Arduino/ESP32 conectado. Modo solo teclado/micrófono.)");
      }
      // A press of Enter or a key rings the wake-up: the next pass takes it above.
      despertador.esperar(kEsperaMaximaBucle);
      continue;
    }
    turno_escucha(st, *modo);
  }
}

void imprimir_ayuda() {
  for (const char* l :
       {"Botones esperados en Arduino/ESP32:", "  BTN_N -> consulta normal (rápida, sin documentos)",
        "  BTN_D -> consulta con documentos personales (RAG)", "",
        "LED en microcontrolador (según tu sketch):", "  Encendido fijo = escuchando", "  Parpadeando    = pensando",
        "  Apagado        = inactivo / respondiendo", "", "CTRL + C para salir.", ""})
    util::log(l);
}

}  // namespace

int main_kelo() {
  iniciar_servicios();
  // 1. Banner.
  util::log("======================================");
  util::log("        K E L O   (Modo Arduino/ESP32 + Telegram + Música)");
  util::log("======================================");
  // A copy that keeps its files beside itself (./build/kelo): say where, since removing
  // that folder (a clean build) removes them too.
  if (util::BASE_DIR() == util::carpeta_ejecutable())
    util::log("ℹ️ Los datos de KELO (config.json, memoria, recordatorios, documentos/, musica/) están en " +
              util::BASE_DIR().string() + ", junto al programa: si borras esa carpeta, se borran con ella.");

  // 2. Configuration.
  util::json cfg = cargar_config();
  std::string preferido = util::trim(ajustes::puerto_forzado.de(cfg));

  // 3. Window thread.
  if (ventana()->iniciar_ventana_texto(preferido, false)) ui_ready_event.wait_s(3.0);

  // 4. Global hotkeys.
  ventana()->iniciar_hotkeys_globales();

  // 5-6. The OpenAI key.
  std::string clave = clave_openai(cfg);
  if (clave.empty() && !ventana()->hay_ventana()) {
    util::log("❌ No se encontró OPENAI_API_KEY ni en config.json ni en variables de entorno.");
    util::log("   Edita config.json y pon tu API key en \"OPENAI_API_KEY\".");
    return terminar_servicios(1);
  }
  while (clave.empty() && !parada_pedida()) {
    mostrar_en_ventana("Falta OPENAI_API_KEY. Abre Configuracion para continuar.");
    config_done_event.clear();
    config_done_event.wait(util::token_parada());
    clave = clave_openai();
  }
  if (clave.empty()) return terminar_servicios(0);

  // 7. The client.
  auto cliente = std::make_shared<const openai::ClienteOpenAI>(clave);
  openai::fijar_cliente(cliente);

  // 8-10. Configuration again, update check, MQTT.
  cfg = cargar_config();
  actualizacion()->iniciar_check_actualizaciones();
  mqtt()->iniciar_mqtt(cfg);

  // 11. Telegram settings.
  actualizar_ajustes_telegram_desde_config(cfg);
  if (ajustes_telegram().telegram_token)
    util::log("📲 TELEGRAM_TOKEN detectado. Se activará el modo remoto por Telegram.");
  else
    util::log("ℹ️ No hay TELEGRAM_TOKEN en config.json. Modo Telegram desactivado por ahora.");

  // 12. The button board.
  EstadoBucle st;
  std::optional<std::string> puerto;
  puerto = placa()->detectar_puerto(preferido.empty() ? std::nullopt : std::optional(preferido));
  if (!puerto) {
    util::log("❌ No se pudo detectar ningún puerto para Arduino/ESP32.");
    util::log("   Aun así, KELO seguirá funcionando por Telegram (si está configurado) y música.");
    actualizar_serial_conn(nullptr);
  } else {
    util::log("Usando puerto serie: " + *puerto);
    st.puerto = *puerto;
    st.ser = conectar(*puerto);
  }

  // 13. Reminders.
  servicio_recordatorios()->iniciar_recordatorios();
  alarmas()->iniciar_alarmas();

  // 14. Help.
  imprimir_ayuda();

  // 15. Memory.
  mostrar_en_ventana("Cargando memoria...");
  {
    std::lock_guard<std::recursive_mutex> lk(historial_lock);
    memoria = memoria_larga()->cargar();
  }

  // 16. Documents.
  mostrar_en_ventana("Cargando documentos (RAG)... Puede tardar.");
  try {
    indice_documentos()->preparar_rag();
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo preparar el índice de documentos: ") + e.what());
  }

  // 17. Document chat model.
  auto docs = std::make_shared<openai::ModeloDocs>();
  docs->cliente = cliente;
  fijar_llm_docs(docs);

  // 18. Music.
  mostrar_en_ventana("Cargando musica...");
  musica()->cargar_musica();
  mostrar_en_ventana("Listo. Puedes hablar o escribir.");

  // 20. Telegram.
  if (ajustes_telegram().telegram_token)
    envio_telegram()->iniciar_telegram();
  else
    util::log("ℹ️ Sin Telegram token, no se inicia el hilo de Telegram.");

  // 21. Enter key without a board.
  if (!st.ser) iniciar_hilo_mic_por_enter();

  // 22. Main loop.
  {
    std::lock_guard<std::recursive_mutex> lk(historial_lock);
    historial_chat.clear();
    historial_simple.clear();
  }
  bucle_principal(st);
  return terminar_servicios(0);
}

}  // namespace kelo::core
