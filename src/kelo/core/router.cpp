#include "kelo/core/router.h"

#include <atomic>
#include <vector>

#include "internet_utils/web.h"
#include "kelo/conversation/memoria.h"
#include "kelo/conversation/respuestas.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/registro.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::core {
namespace {

using serial_utils::enviar_comando;
using serial_utils::limpiar_buffer_serial;

const std::vector<std::string> kMostrar = {"muestramelo", "muéstramelo"};
const std::vector<std::string> COMANDOS_WEB = {"consulta en internet", "consulten en internet", "consulta en la web",
                                               "consulta en web",      "busca en internet",     "búscalo en internet",
                                               "buscalo en internet",  "búscame en internet",   "buscame en internet",
                                               "consulta en google"};
const std::vector<std::string> kPausa = {"pausa", "pausar",         "deten",         "detener",
                                         "stop",  "para la musica", "para la música"};
const std::vector<std::string> kContinuar = {"continua", "continuar", "reanuda", "reanudar", "sigue", "resume"};
const std::vector<std::string> kSiguiente = {"siguiente", "siguiete", "next", "salta", "skip"};
const std::vector<std::string> kImprimirOtraVez = {"imprimelo otra vez",  "imprímelo otra vez",  "imprime otra vez",
                                                   "vuélvelo a imprimir", "vuelvelo a imprimir", "imprime de nuevo",
                                                   "imprimelo de nuevo",  "imprímelo de nuevo"};
const std::vector<std::string> kImprimirUltimo = {
    "imprimelo",          "imprímelo", "imprimela", "imprímela", "imprime eso", "imprime la información anterior",
    "imprime lo anterior"};
const std::vector<std::string> kExclusionImprimir = {"crea", "créame", "creame", "crear", "documento", "archivo"};

bool alguna(const std::string& t, const std::vector<std::string>& frases) {
  for (const auto& f : frases)
    if (util::contiene(t, f)) return true;
  return false;
}

const Registro& R() { return registro(); }

void estado(const std::string& e) { actualizar_estado_kelo(e, ""); }

void pausar_externa() {
  if (R().pausar_musica_externa) R().pausar_musica_externa();
}
void reanudar_externa() {
  if (R().reanudar_musica_externa) R().reanudar_musica_externa();
}

// Speaks through the button-aware speaker. Without a speaker the reply is only shown,
// and the status goes through "hablando" to "inactivo" as a spoken reply would.
void hablar(const std::string& texto, const serial_utils::SerialPtr& ser) {
  if (R().hablar_con_boton) {
    R().hablar_con_boton(texto, ser);
    return;
  }
  estado("hablando");
  util::log("🔊 KELO: " + texto);
  estado("inactivo");
}

// Common ending for a reply: show it, "STOP" to the board, speak, resume other players.
void final_comun(const std::string& r, const serial_utils::SerialPtr& ser, const std::string& etiqueta = "") {
  actualizar_ventana_respuesta(r);
  if (ser) enviar_comando(ser, "STOP");
  try {
    hablar(r, ser);
    reanudar_externa();
  } catch (const std::exception& e) {
    util::log("❌ Error al generar/reproducir audio" + etiqueta + ": " + e.what());
  }
}

std::atomic<double> g_pausa_fin_turno{0.2};

void fin_de_turno(const serial_utils::SerialPtr& ser, const std::string& cola) {
  util::log("");
  util::log("--- Fin de turno de KELO" + cola + " ---");
  util::log("");
  if (ser) limpiar_buffer_serial(ser);
  util::dormir(g_pausa_fin_turno.load());
}

void anotar_en_historiales(const std::string& pregunta, const std::string& respuesta) {
  historial_chat.push_back({"user", pregunta});
  historial_chat.push_back({"assistant", respuesta});
  historial_simple.emplace_back("usuario", pregunta);
  historial_simple.emplace_back("asistente", respuesta);
}

void actualizar_memoria(const std::string& pregunta, const std::string& respuesta) {
  auto cli = conversation::cliente();
  if (!cli) return;
  memoria = conversation::extraer_y_actualizar_memoria(pregunta, respuesta, memoria, *cli);
}

// The process-wide client lives for the whole process once start-up created it.
const conversation::ClienteOpenAI& cliente_o_error() {
  auto c = conversation::cliente();
  if (!c) throw conversation::ErrorOpenAI("no hay cliente de OpenAI", 0);
  return *c;
}

void rama_musica(const std::string& t_lower, const std::string& texto, const serial_utils::SerialPtr& ser) {
  const Registro& r = R();
  auto vlc_activo = [&] { return r.vlc_activo && r.vlc_activo(); };
  auto decir = [&](const std::string& respuesta) {
    actualizar_ventana_respuesta(respuesta);
    if (ser) enviar_comando(ser, "STOP");
    hablar(respuesta, ser);
  };
  try {
    if (alguna(t_lower, kPausa)) {
      pausar_externa();
      decir("Música en pausa.");
      return;
    }
    if (alguna(t_lower, kContinuar)) {
      decir("Continuando la música.");
      if (vlc_activo()) {
        if (r.continuar_musica_vlc) r.continuar_musica_vlc();
      } else {
        reanudar_externa();
      }
      return;
    }
    if (alguna(t_lower, kSiguiente)) {
      bool ok = r.siguiente_musica && r.siguiente_musica();
      decir(ok ? "Reproduciendo la siguiente pista." : "No pude pasar a la siguiente pista.");
      if (vlc_activo()) {
        if (r.continuar_musica_vlc) r.continuar_musica_vlc();
      } else if (r.cancelar_reanudacion_musica) {
        r.cancelar_reanudacion_musica();
      }
      return;
    }
    std::string respuesta;
    bool iniciada = false;
    std::optional<ElementoMusica> carpeta;
    if (r.buscar_carpeta_por_texto) carpeta = r.buscar_carpeta_por_texto(texto);
    if (carpeta && r.reproducir_carpeta && r.reproducir_carpeta(*carpeta)) {
      respuesta = "Reproduciendo la carpeta '" + carpeta->nombre_original + "' en tu computadora.";
      iniciada = true;
    } else {
      std::optional<ElementoMusica> cancion;
      if (r.buscar_cancion_por_texto) cancion = r.buscar_cancion_por_texto(texto);
      if (cancion) {
        if (r.reproducir_cancion && r.reproducir_cancion(*cancion)) {
          respuesta = "Reproduciendo '" + cancion->nombre_original + "' en tu computadora.";
          iniciada = true;
        } else {
          respuesta = "Intenté reproducir la canción, pero hubo un problema al abrir el archivo.";
        }
      } else {
        respuesta = "No encontré ninguna canción ni carpeta de música que coincida con lo que pediste.";
      }
    }
    decir(respuesta);
    if (iniciada) {
      if (r.cancelar_reanudacion_musica) r.cancelar_reanudacion_musica();
    } else {
      reanudar_externa();
    }
  } catch (const std::exception& e) {
    util::log(std::string("❌ Error al generar/reproducir audio: ") + e.what());
  }
}

}  // namespace

void fijar_pausa_fin_turno(double segundos) { g_pausa_fin_turno = segundos; }

std::string frase_sufijo_documento(bool crear, bool imprimir, bool guardado, bool impreso) {
  if (!crear) return "";
  if (!imprimir) {
    return guardado ? "También he creado un archivo con esta información en tu carpeta de Descargas."
                    : "Intenté crear un archivo con esta información, pero hubo un problema al guardarlo.";
  }
  if (!guardado) return "Intenté crear e imprimir un archivo con esta información, pero hubo un problema al guardarlo.";
  return impreso ? "He creado un archivo con esta información en tu carpeta de Descargas y lo he enviado a imprimir."
                 : "He creado un archivo con esta información en tu carpeta de Descargas, pero hubo un problema al "
                   "enviarlo a imprimir.";
}

std::string consulta_web(const std::string& texto_original) {
  std::string q = texto_original;
  for (const auto& f : COMANDOS_WEB) q = util::reemplazar_todo(q, f, "");
  q = util::strip_chars(q, " ,.;");
  return q.empty() ? texto_original : q;
}

void procesar_texto_usuario(const std::string& texto_original, const std::string& modo,
                            const serial_utils::SerialPtr& ser) {
  const Registro& r = R();
  const std::string t_lower = util::minusculas(util::trim(texto_original));
  if (t_lower.empty()) return;
  estado("pensando");

  // Show the last answer.
  if (alguna(t_lower, kMostrar)) {
    std::string ultima;
    {
      std::lock_guard<std::recursive_mutex> lk(historial_lock);
      ultima = ultima_respuesta_util;
    }
    actualizar_ventana_respuesta(ultima.empty() ? "No tengo una respuesta reciente." : ultima);
    mostrar_ventana_respuesta();
    estado("inactivo");
    return;
  }

  // Local handlers: spoken relay, date, reminders, Wi-Fi devices.
  for (const Manejador* m :
       {&r.manejar_mensaje_telegram_local, &r.manejar_comando_fecha, &r.manejar_admin_recordatorios,
        &r.manejar_confirmacion_recordatorio, &r.manejar_comando_recordatorio, &r.manejar_comando_dispositivo_wifi}) {
    if (auto resp = llamar(*m, texto_original)) {
      final_comun(*resp, ser);
      return;
    }
  }

  // Web branch.
  bool usar_web = util::contiene(t_lower, "internet") || alguna(t_lower, COMANDOS_WEB);
  util::log(std::string("[WEB] usar_web=") + (usar_web ? "True" : "False") + " | texto='" + t_lower + "'");
  if (usar_web) {
    std::string consulta = consulta_web(texto_original);
    if (ser) enviar_comando(ser, "THINK");
    std::string respuesta;
    {
      std::lock_guard<std::recursive_mutex> lk(historial_lock);
      respuesta = internet_utils::preguntar_a_kelo_web(consulta, cliente_o_error());
      anotar_en_historiales(texto_original, respuesta);
      actualizar_memoria(texto_original, respuesta);
      ultima_respuesta_util = respuesta;
    }
    final_comun(respuesta, ser, " (web)");
    fin_de_turno(ser, " (web)");
    return;
  }

  // Music.
  if (r.es_comando_musica && r.es_comando_musica(texto_original)) {
    rama_musica(t_lower, texto_original, ser);
    return;
  }

  // Print the last document again.
  if (alguna(t_lower, kImprimirOtraVez)) {
    std::string ruta;
    {
      std::lock_guard<std::recursive_mutex> lk(historial_lock);
      ruta = ultima_ruta_creada;
    }
    std::string resp;
    if (!ruta.empty()) {
      bool ok = r.imprimir_archivo && r.imprimir_archivo(ruta);
      resp = ok ? "He enviado el último documento nuevamente a imprimir."
                : "Intenté imprimir de nuevo, pero hubo un problema al enviar el archivo.";
    } else {
      resp = "Por ahora no tengo ningún documento reciente para reimprimir.";
    }
    final_comun(resp, ser);
    return;
  }

  // Print the last answer.
  if (alguna(t_lower, kImprimirUltimo) && !alguna(t_lower, kExclusionImprimir)) {
    std::string ultima;
    {
      std::lock_guard<std::recursive_mutex> lk(historial_lock);
      ultima = ultima_respuesta_util;
    }
    std::string resp;
    if (!ultima.empty()) {
      std::string ruta = r.guardar_respuesta_en_documento ? r.guardar_respuesta_en_documento(ultima) : "";
      if (!ruta.empty()) {
        {
          std::lock_guard<std::recursive_mutex> lk(historial_lock);
          ultima_ruta_creada = ruta;
        }
        bool ok = r.imprimir_archivo && r.imprimir_archivo(ruta);
        resp = ok ? "He enviado a imprimir la última información que te di."
                  : "Creé el archivo con la última información, pero hubo un problema al enviarlo a imprimir.";
      } else {
        resp = "Intenté crear el archivo con la última información, pero hubo un problema al guardarlo.";
      }
    } else {
      resp = "Por ahora no tengo ninguna respuesta reciente para imprimir.";
    }
    final_comun(resp, ser);
    return;
  }

  // Notes and file sending.
  const std::pair<const Manejador*, const char*> notas[] = {{&r.manejar_comando_nota_simple, " (nota simple)"},
                                                            {&r.manejar_comando_nota_inteligente, " (nota pro)"},
                                                            {&r.manejar_envio_archivo, " (envio archivo)"}};
  for (const auto& [m, etiqueta] : notas) {
    if (auto resp = llamar(*m, texto_original)) {
      final_comun(*resp, ser, etiqueta);
      return;
    }
  }

  // Answer step.
  std::string limpio = texto_original;
  bool crear = false, imprimir = false;
  if (r.procesar_comandos_documento) std::tie(limpio, crear, imprimir) = r.procesar_comandos_documento(texto_original);
  bool corta = r.es_confirmacion_corta && r.es_confirmacion_corta(limpio);

  std::string respuesta, hablado;
  {
    std::unique_lock<std::recursive_mutex> lk(historial_lock);
    std::string consulta = limpio;
    if (!corta && util::longitud_u8(limpio) > 3) ultima_pregunta_contenido = limpio;
    if (corta && ultima_pregunta_contenido) consulta = *ultima_pregunta_contenido;
    lk.unlock();
    if (ser) enviar_comando(ser, "THINK");
    lk.lock();

    std::optional<std::string> respuesta_docs;
    if (modo == MODO_NORMAL) {
      util::log("⚡ Modo normal: respondiendo sin documentos.");
      respuesta = conversation::preguntar_a_kelo_general(limpio, historial_chat, memoria, cliente_o_error());
    } else {
      if (r.responder_desde_documentos)
        respuesta_docs = r.responder_desde_documentos(limpio, consulta, historial_simple);
      if (modo == MODO_DOCS_ONLY) {
        respuesta = respuesta_docs ? *respuesta_docs : "No está en los documentos.";
      } else {
        if (respuesta_docs) {
          std::string rl = util::minusculas(util::trim(*respuesta_docs));
          if (util::contiene(rl, "no está en los documentos") || util::contiene(rl, "no esta en los documentos"))
            respuesta_docs.reset();
        }
        if (!respuesta_docs) {
          util::log("ℹ️ Documentos no aportan información útil. Usando conocimiento general.");
          respuesta = conversation::preguntar_a_kelo_general(limpio, historial_chat, memoria, cliente_o_error());
        } else {
          respuesta = *respuesta_docs;
        }
      }
    }
    if (!respuesta_docs && modo != MODO_DOCS_ONLY && conversation::respuesta_indica_sin_internet(respuesta)) {
      util::log("🌐 (Micrófono) La respuesta indica falta de datos en tiempo real; buscando en internet...");
      respuesta = internet_utils::preguntar_a_kelo_web(consulta, cliente_o_error());
    }
    ultima_respuesta_util = respuesta;
    actualizar_ventana_respuesta(respuesta);
    anotar_en_historiales(texto_original, respuesta);
    actualizar_memoria(texto_original, respuesta);

    bool guardado = false, impreso = false;
    if (crear) {
      std::string ruta = r.guardar_respuesta_en_documento ? r.guardar_respuesta_en_documento(respuesta) : "";
      if (!ruta.empty()) {
        guardado = true;
        ultima_ruta_creada = ruta;
        if (imprimir) impreso = r.imprimir_archivo && r.imprimir_archivo(ruta);
      }
    }
    std::string sufijo = frase_sufijo_documento(crear, imprimir, guardado, impreso);
    hablado = sufijo.empty() ? respuesta : respuesta + "\n\n" + sufijo;
  }
  if (ser) enviar_comando(ser, "STOP");
  try {
    hablar(hablado, ser);
    reanudar_externa();
  } catch (const std::exception& e) {
    util::log(std::string("❌ Error al generar/reproducir audio: ") + e.what());
  }
  fin_de_turno(ser, "");
}

}  // namespace kelo::core
