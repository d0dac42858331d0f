/*
 * Recognises the requests that are answered locally, and saves, prints and describes an answer
 * that was wanted as a document. Each request is prepared once in two forms: handlers and music
 * searches get the text as received, the phrase comparisons use the lower-cased one. A step
 * returns absent to let the chain go on; a reply, even one that tells of a failure, means the
 * request was taken. Saving and reprinting meet in ultima_ruta_creada, which is used under
 * historial_lock.
 */
#include "kelo/core/pasos.h"

#include <mutex>

#include "kelo/core/capacidades/documentos_respuesta.h"
#include "kelo/core/capacidades/musica.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/estado.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::core {

// Entries must be in lower case, because they are compared with t_lower. Accented and plain
// spellings are listed separately, since nothing here removes accents from the request.
const std::vector<std::string> FRASES_MUSICA_PAUSA = {"pausa", "pausar",         "deten",         "detener",
                                                      "stop",  "para la musica", "para la música"};
const std::vector<std::string> FRASES_MUSICA_CONTINUAR = {"continua", "continuar", "reanuda",
                                                          "reanudar", "sigue",     "resume"};
const std::vector<std::string> FRASES_MUSICA_SIGUIENTE = {"siguiente", "siguiete", "next", "salta", "skip"};
const std::vector<std::string> FRASES_IMPRIMIR_OTRA_VEZ = {
    "imprimelo otra vez",  "imprímelo otra vez", "imprime otra vez",   "vuélvelo a imprimir",
    "vuelvelo a imprimir", "imprime de nuevo",   "imprimelo de nuevo", "imprímelo de nuevo"};

// The order inside a table does not change the result; the order in which a caller tries the
// tables does.
bool contiene_alguna(const std::string& t, const std::vector<std::string>& frases) {
  for (const auto& f : frases)
    if (util::contiene(t, f)) return true;
  return false;
}

void imprimir_respuesta_local(const std::string& respuesta) { util::log("💬 KELO (local): " + respuesta); }

namespace {
// A reply given by a local handler is printed like the models' answers.
Respuesta impresa(Respuesta r) {
  // An absent reply passes through unprinted, so a step that declines leaves no trace on the
  // console.
  if (r) imprimir_respuesta_local(*r);
  return r;
}
// A handler that was not installed makes llamar return absent, so its step simply passes the
// request on.
Respuesta local(const Manejador& m, const Solicitud& p) { return impresa(llamar(m, p.texto, p.ctx)); }
}  // namespace

// For example, "  Pausa " keeps its spaces and capital in texto, while t_lower becomes "pausa".
Solicitud solicitud_de(const std::string& texto, std::optional<std::string> chat_id) {
  return {texto, util::minusculas(util::trim(texto)), ContextoPeticion{std::move(chat_id)}};
}

Respuesta paso_aviso_por_nombre(const Solicitud& p) { return local(manejadores().manejar_mensaje_telegram_local, p); }
Respuesta paso_fecha(const Solicitud& p) { return local(manejadores().manejar_comando_fecha, p); }
Respuesta paso_admin_recordatorios(const Solicitud& p) { return local(manejadores().manejar_admin_recordatorios, p); }
Respuesta paso_confirmacion_recordatorio(const Solicitud& p) {
  return local(manejadores().manejar_confirmacion_recordatorio, p);
}
Respuesta paso_nuevo_recordatorio(const Solicitud& p) { return local(manejadores().manejar_comando_recordatorio, p); }
Respuesta paso_dispositivo_wifi(const Solicitud& p) { return local(manejadores().manejar_comando_dispositivo_wifi, p); }
Respuesta paso_nota_simple(const Solicitud& p) { return local(manejadores().manejar_comando_nota_simple, p); }
Respuesta paso_nota_inteligente(const Solicitud& p) { return local(manejadores().manejar_comando_nota_inteligente, p); }
Respuesta paso_envio_archivo(const Solicitud& p) { return local(manejadores().manejar_envio_archivo, p); }

namespace {
std::optional<ResultadoMusica> _paso_musica(const Solicitud& p) {
  auto m = musica();
  // This check comes before the tables because their words are common ones: a question that merely
  // contains "sigue" or "stop" must not be taken as a music command.
  if (!m->es_comando_musica(p.texto)) return std::nullopt;
  // The pause of the other players that the turn started beside it reaches only what
  // played before; the player is asked for nothing until it is done.
  otros_reproductores()->esperar_pausa_en_curso();
  // The first table that matches wins: a music request with both "pausa" and "siguiente" only
  // pauses.
  if (contiene_alguna(p.t_lower, FRASES_MUSICA_PAUSA)) {
    otros_reproductores()->pausar_musica_externa();
    return ResultadoMusica{AccionMusica::pausa, "Música en pausa."};
  }
  if (contiene_alguna(p.t_lower, FRASES_MUSICA_CONTINUAR))
    return ResultadoMusica{AccionMusica::continuar, "Continuando la música."};
  if (contiene_alguna(p.t_lower, FRASES_MUSICA_SIGUIENTE)) {
    bool ok = m->siguiente_musica();
    return ResultadoMusica{AccionMusica::siguiente,
                           ok ? "Reproduciendo la siguiente pista." : "No pude pasar a la siguiente pista."};
  }
  auto carpeta = m->buscar_carpeta_por_texto(p.texto);
  // A folder that was found but could not be played does not end the step; the same text is then
  // tried as a song.
  if (carpeta && m->reproducir_carpeta(*carpeta))
    return ResultadoMusica{AccionMusica::reproducir,
                           "Reproduciendo la carpeta '" + carpeta->nombre_original + "' en tu computadora.", true};
  auto cancion = m->buscar_cancion_por_texto(p.texto);
  if (!cancion)
    return ResultadoMusica{AccionMusica::reproducir,
                           "No encontré ninguna canción ni carpeta de música que coincida con lo que pediste."};
  // iniciada is true only when playback started. The failure replies carry the same action,
  // reproducir, so a chain must look at the flag and not at the action to know whether something
  // is playing.
  if (m->reproducir_cancion(*cancion))
    return ResultadoMusica{AccionMusica::reproducir,
                           "Reproduciendo '" + cancion->nombre_original + "' en tu computadora.", true};
  return ResultadoMusica{AccionMusica::reproducir,
                         "Intenté reproducir la canción, pero hubo un problema al abrir el archivo."};
}
}  // namespace

// The inner function has many returns; printing here covers them all with one call.
std::optional<ResultadoMusica> paso_musica(const Solicitud& p) {
  auto r = _paso_musica(p);
  if (r) imprimir_respuesta_local(r->respuesta);
  return r;
}

const char* const TEXTO_AYUDA =
    "Esto es lo que sé hacer:\n"
    "- Responder preguntas, con lo que sé, con tus documentos (botón D o F8) o buscando en internet: "
    "\"busca en internet el clima de hoy\".\n"
    "- Recordatorios: \"recuérdame mañana a las 9 llamar al dentista\", \"¿qué recordatorios tengo?\".\n"
    "- Notas: \"anota que el gas se paga el lunes\".\n"
    "- Música de tu carpeta: \"pon música de rock\", \"pausa la música\", \"siguiente canción\".\n"
    "- Dispositivos Wi-Fi: \"enciende la luz de la sala\".\n"
    "- Avisos a tus contactos de Telegram: \"dile a Ana que ya llegué\".\n"
    "- Imprimir la última respuesta: \"imprime otra vez\".\n"
    "- Enviarte archivos por Telegram: \"envíame la factura de la luz\".\n"
    "- La fecha: \"¿qué día es hoy?\".";

Respuesta paso_ayuda(const Solicitud& p) {
  // "Kelo, ¿qué puedes hacer?" arrives in lower case and loses its final "?" here. The next line
  // drops the four bytes of "kelo" and strips again, which removes the comma, the space and the
  // "¿" and leaves "qué puedes hacer".
  std::string t = util::strip_chars(p.t_lower, " ¿?¡!.,;:");
  if (util::empieza_con(t, "kelo")) t = util::strip_chars(t.substr(4), " ¿?¡!.,;:");
  static const std::vector<std::string> frases = {"ayuda", "qué puedes hacer", "que puedes hacer", "qué sabes hacer",
                                                  "que sabes hacer"};
  // The whole text must be equal to a phrase, so "ayuda con la tarea" is not taken and goes on to
  // the later steps.
  for (const auto& f : frases)
    if (t == f) return impresa(std::string(TEXTO_AYUDA));
  return std::nullopt;
}

namespace {
Respuesta _paso_imprimir_otra_vez(const Solicitud& p) {
  if (!contiene_alguna(p.t_lower, FRASES_IMPRIMIR_OTRA_VEZ)) return std::nullopt;
  std::string ruta;
  {
    // This lock covers only the copy of the path, not the printing. It is recursive, so a caller
    // that already holds it can enter.
    std::lock_guard<std::recursive_mutex> lk(historial_lock);
    ruta = ultima_ruta_creada;
  }
  // With no saved document the step still takes the request and says so; returning absent would
  // send a print command on to the later steps.
  if (ruta.empty()) return "Por ahora no tengo ningún documento reciente para reimprimir.";
  return documentos_respuesta()->imprimir_archivo(ruta)
             ? "He enviado el último documento nuevamente a imprimir."
             : "Intenté imprimir de nuevo, pero hubo un problema al enviar el archivo.";
}
}  // namespace

Respuesta paso_imprimir_otra_vez(const Solicitud& p) { return impresa(_paso_imprimir_otra_vez(p)); }

// Looks for the sentence anywhere in the answer, so one that adds more text before or after it
// also counts as not found.
bool dice_no_esta_en_documentos(const std::string& respuesta_docs) {
  std::string t = util::minusculas(util::trim(respuesta_docs));
  return util::contiene(t, "no está en los documentos") || util::contiene(t, "no esta en los documentos");
}

// Later flags matter only when the earlier ones allow it: without crear the result is empty
// whatever the others say, and impreso is read only when crear, imprimir and guardado are all
// true. With those three true and impreso false, the sentence says the file is in the folder but
// was not printed.
std::string frase_documento(bool crear, bool imprimir, bool guardado, bool impreso) {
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

std::string respuesta_con_documento(const std::string& respuesta, bool crear, bool imprimir) {
  bool guardado = false, impreso = false;
  if (crear) {
    auto d = documentos_respuesta();
    // The file gets the answer alone; the sentence about saving and printing is added afterwards,
    // to the returned text only. An empty path means that the save failed.
    std::string ruta = d->guardar_respuesta_en_documento(respuesta);
    if (!ruta.empty()) {
      guardado = true;
      // Set only after a successful save, so a failed one leaves the previous document available
      // for reprinting. It is set before printing, so that a failed print can be repeated with
      // "imprime otra vez".
      ultima_ruta_creada = ruta;
      if (imprimir) impreso = d->imprimir_archivo(ruta);
    }
  }
  std::string frase = frase_documento(crear, imprimir, guardado, impreso);
  return frase.empty() ? respuesta : respuesta + "\n\n" + frase;
}

}  // namespace kelo::core
