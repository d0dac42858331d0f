/*
 * Answers the requests both chains share (music, reprinting the last document, the help) and adds
 * the closing sentence to an answer saved as a document. A chain looks a name up with
 * habilidad_para and runs the result with usar_habilidad; paso_musica stands apart because it
 * returns more than a text. An absent result leaves the request to the next step, while a reply
 * takes it, even one that reports a failure. The help is put together on each request from
 * orden_ayuda and the skills' examples. respuesta_con_documento writes ultima_ruta_creada, which
 * the reprint step reads.
 */
#include "kelo/core/pasos.h"

#include <algorithm>
#include <mutex>

#include "kelo/core/capacidades/documentos_respuesta.h"
#include "kelo/core/capacidades/musica.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/estado.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::core {

// Spellings with and without accents are both listed because the search compares t_lower as it is,
// with no folding step.
const std::vector<std::string> FRASES_IMPRIMIR_OTRA_VEZ = {
    "imprimelo otra vez",  "imprímelo otra vez", "imprime otra vez",   "vuélvelo a imprimir",
    "vuelvelo a imprimir", "imprime de nuevo",   "imprimelo de nuevo", "imprímelo de nuevo"};

bool contiene_alguna(const std::string& t, const std::vector<std::string>& frases) {
  for (const auto& f : frases)
    if (util::contiene(t, f)) return true;
  return false;
}

void imprimir_respuesta_local(const std::string& respuesta) { util::log("💬 KELO (local): " + respuesta); }

namespace {
std::optional<ResultadoMusica> _paso_musica(const Solicitud& p) {
  auto m = musica();
  auto accion = m->pedido_musica(p.texto);
  if (!accion) return std::nullopt;
  // The pause of the other players that the turn started beside it reaches only what
  // played before; the player is asked for nothing until it is done.
  otros_reproductores()->esperar_pausa_en_curso();
  // Only reproducir leaves the switch and goes on to the search below; the other actions return
  // their reply at once.
  switch (*accion) {
    case AccionMusica::pausa:
      otros_reproductores()->pausar_musica_externa();
      return ResultadoMusica{AccionMusica::pausa, "Música en pausa."};
    // Only the reply is made here; the chain does the resuming itself when it sees this accion.
    case AccionMusica::continuar:
      return ResultadoMusica{AccionMusica::continuar, "Continuando la música."};
    case AccionMusica::siguiente: {
      bool ok = m->siguiente_musica();
      return ResultadoMusica{AccionMusica::siguiente,
                             ok ? "Reproduciendo la siguiente pista." : "No pude pasar a la siguiente pista."};
    }
    case AccionMusica::reproducir:
      break;
  }
  // A folder wins over a song. When one is found but cannot be played, the song search still gets
  // its turn, so the folder's failure is not reported.
  auto carpeta = m->buscar_carpeta_por_texto(p.texto);
  if (carpeta && m->reproducir_carpeta(*carpeta))
    return ResultadoMusica{AccionMusica::reproducir,
                           "Reproduciendo la carpeta '" + carpeta->nombre_original + "' en tu computadora.", true};
  auto cancion = m->buscar_cancion_por_texto(p.texto);
  if (!cancion)
    return ResultadoMusica{AccionMusica::reproducir,
                           "No encontré ninguna canción ni carpeta de música que coincida con lo que pediste."};
  // iniciada is set only where playback started. The failure replies carry reproducir too, so
  // accion alone does not tell a chain that something is playing.
  if (m->reproducir_cancion(*cancion))
    return ResultadoMusica{AccionMusica::reproducir,
                           "Reproduciendo '" + cancion->nombre_original + "' en tu computadora.", true};
  return ResultadoMusica{AccionMusica::reproducir,
                         "Intenté reproducir la canción, pero hubo un problema al abrir el archivo."};
}
}  // namespace

std::optional<ResultadoMusica> paso_musica(const Solicitud& p) {
  auto r = _paso_musica(p);
  if (r) imprimir_respuesta_local(r->respuesta);
  return r;
}

namespace {

Respuesta _paso_imprimir_otra_vez(const Solicitud& p) {
  if (!contiene_alguna(p.t_lower, FRASES_IMPRIMIR_OTRA_VEZ)) return std::nullopt;
  std::string ruta;
  {
    // The path is copied in a scope of its own so that this lock is released before
    // imprimir_archivo runs.
    std::lock_guard<std::recursive_mutex> lk(historial_lock);
    ruta = ultima_ruta_creada;
  }
  // This is a reply and not an absent result: the request was recognised, so no later step should
  // try it.
  if (ruta.empty()) return "Por ahora no tengo ningún documento reciente para reimprimir.";
  return documentos_respuesta()->imprimir_archivo(ruta)
             ? "He enviado el último documento nuevamente a imprimir."
             : "Intenté imprimir de nuevo, pero hubo un problema al enviar el archivo.";
}

// The skill of that name with a handler for the chain, in one list.
const Habilidad* en_lista(const std::vector<Habilidad>& hs, const std::string& nombre, Canal canal) {
  // The first match on the name decides: without a handler, or for a channel it does not serve,
  // the result is null and the search stops. The pointer leads into hs, so that list must outlive
  // it.
  for (const auto& h : hs)
    if (h.nombre == nombre) return h.manejar && h.sirve(canal) ? &h : nullptr;
  return nullptr;
}

// A registered skill hides the core's one of the same name, even when it has no topic and so
// yields no help line. No handler is asked for, which lets "respuesta" appear in the help.
const Habilidad* con_ayuda(const std::string& nombre) {
  if (const Habilidad* h = habilidad_registrada(nombre)) return h;
  for (const auto& h : habilidades_del_nucleo())
    if (h.nombre == nombre) return &h;
  return nullptr;
}

// One line of the help: a topic and the examples of its skills.
struct LineaAyuda {
  std::string tema;
  std::vector<std::string> ejemplos;
  std::string texto() const {
    std::string t = tema + ": ";
    // With tema "Notas" and the examples a and b the line reads: Notas: "a", "b".
    for (size_t i = 0; i < ejemplos.size(); ++i) t += (i ? ", \"" : "\"") + ejemplos[i] + "\"";
    return t + ".";
  }
};

// Skills with the same tema share one line, which stands where the first of them comes in the
// order; later ones append their examples to it.
std::vector<LineaAyuda> lineas_ayuda() {
  std::vector<LineaAyuda> lineas;
  for (const auto& nombre : orden_ayuda()) {
    const Habilidad* h = con_ayuda(nombre);
    if (!h || h->tema.empty() || h->ejemplos.empty()) continue;
    auto it = std::find_if(lineas.begin(), lineas.end(), [h](const LineaAyuda& l) { return l.tema == h->tema; });
    // The iterator is taken anew from insert, because growing the vector can invalidate the old
    // one.
    if (it == lineas.end()) it = lineas.insert(lineas.end(), LineaAyuda{h->tema, {}});
    it->ejemplos.insert(it->ejemplos.end(), h->ejemplos.begin(), h->ejemplos.end());
  }
  return lineas;
}

std::string lista_ayuda(const std::vector<LineaAyuda>& lineas) {
  std::string t;
  for (const auto& l : lineas) t += (t.empty() ? "- " : "\n- ") + l.texto();
  return t;
}

// A word as the topic search compares it: folded, without its plural ending.
std::string raiz(std::string p) {
  // "canciones" gives "cancion" and "temporizadores" gives "temporizador", as an n or r stands
  // before "es"; "recordatorios" loses only its s. The length tests leave short words such as
  // "mes" whole and keep the index size() - 3 in range. A stem need not be a real word ("lunes"
  // gives "lun"), since both sides of the comparison pass through here.
  if (p.size() > 4 && util::termina_con(p, "es") && std::string("nrldz").find(p[p.size() - 3]) != std::string::npos)
    return p.substr(0, p.size() - 2);
  if (p.size() > 3 && p.back() == 's') p.pop_back();
  return p;
}

std::vector<std::string> palabras_plegadas(const std::string& t) {
  std::string plano;
  for (char32_t c : util::a_u32(util::_normalizar_texto(t))) {
    // Of the ASCII letters only a to z count, so the text has to be folded first. Characters above
    // 0x7F count as letters except the punctuation listed. Whatever is left becomes a space
    // instead of vanishing, so "pausa/sigue" gives two words.
    bool letra = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
                 (c > 0x7F && std::u32string_view(U"¿¡«»“”‘’–—…").find(c) == std::u32string_view::npos);
    plano += letra ? util::a_utf8(c) : " ";
  }
  return util::dividir_espacios(plano);
}

// The words of a request that name a topic: "los recordatorios" gives "recordatorio".
std::vector<std::string> palabras_de_tema(const std::string& resto) {
  static const std::vector<std::string> vacias = {
      "el",  "la", "los", "las", "un",   "una",   "unos", "unas", "de",   "del",  "con",  "a",    "al", "mi",
      "mis", "tu", "tus", "su",  "sus",  "en",    "para", "por",  "que",  "y",    "o",    "lo",   "le", "les",
      "me",  "te", "se",  "nos", "kelo", "favor", "esto", "eso",  "este", "esta", "algo", "poco", "mas"};
  std::vector<std::string> out;
  for (auto& w : palabras_plegadas(resto)) {
    // Filler words are compared before raiz shortens them, so the list has to hold their plurals
    // too.
    if (std::find(vacias.begin(), vacias.end(), w) != vacias.end()) continue;
    // A bare number names no topic: "temporizador de 10 minutos" leaves "temporizador" and
    // "minuto".
    if (std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    out.push_back(raiz(w));
  }
  return out;
}

// What the request asks help about ("ayuda con los recordatorios", "¿cómo pongo un
// temporizador?"): the words after the asking, or empty when it asks nothing of the kind.
std::string tema_pedido(const std::string& t) {
  std::string f = util::_normalizar_texto(t);
  for (const char* pre : {"ayuda con ", "ayuda de ", "ayuda sobre ", "ayuda para ", "ayudame con "})
    if (util::empieza_con(f, pre)) return f.substr(std::string_view(pre).size());
  if (!util::empieza_con(f, "como ")) return "";
  // Up to three auxiliaries are skipped, then a verb from the list must follow: "como puedo poner
  // un temporizador" skips "puedo", accepts "poner" and returns "un temporizador". "como esta el
  // clima" has no such verb, so it gives an empty topic and is not taken as a request for help.
  auto w = util::dividir_espacios(f.substr(5));
  size_t i = 0;
  static const std::vector<std::string> auxiliares = {"puedo", "se", "podria", "hago", "tengo", "hay", "para", "que"};
  while (i < w.size() && i < 3 && std::find(auxiliares.begin(), auxiliares.end(), w[i]) != auxiliares.end()) ++i;
  static const std::vector<std::string> verbos = {
      "pongo", "pones", "pone",     "poner",     "creo",     "crea",      "crear",   "hago",
      "hace",  "hacer", "uso",      "usa",       "usar",     "activo",    "activa",  "activar",
      "pido",  "pedir", "programo", "programar", "funciona", "funcionan", "cancelo", "cancelar"};
  if (i >= w.size() || std::find(verbos.begin(), verbos.end(), w[i]) == verbos.end()) return "";
  std::vector<std::string> resto(w.begin() + static_cast<std::ptrdiff_t>(i) + 1, w.end());
  return util::unir(resto, " ");
}

}  // namespace

// Built once, on the first call, and not changed afterwards, so pointers to its elements stay
// valid. "ayuda" has no topic and therefore no line in the help it gives.
const std::vector<Habilidad>& habilidades_del_nucleo() {
  static const std::vector<Habilidad> hs = {
      {.nombre = "ayuda", .manejar = [](const Solicitud& p) { return ayuda_para(p.t_lower); }},
      {.nombre = "imprimir_otra_vez",
       .manejar = _paso_imprimir_otra_vez,
       .tema = "Imprimir la última respuesta",
       .ejemplos = {"imprime otra vez"}},
      {.nombre = "respuesta",
       .tema = "Responder preguntas, con lo que sé, con tus documentos (botón D o F8) o buscando en internet",
       .ejemplos = {"busca en internet el clima de hoy"}},
  };
  return hs;
}

// The test is on the name alone: a registered skill without a handler, or one that does not serve
// the channel, still hides the core's own, and the result is null.
const Habilidad* habilidad_para(const std::string& nombre, Canal canal) {
  if (habilidad_registrada(nombre)) return en_lista(habilidades_registradas(), nombre, canal);
  return en_lista(habilidades_del_nucleo(), nombre, canal);
}

Respuesta usar_habilidad(const Habilidad& h, const Solicitud& p) {
  // Calling an empty std::function would throw, so a skill without a handler counts as one that
  // does not take the request.
  Respuesta r = h.manejar ? h.manejar(p) : std::nullopt;
  if (r) imprimir_respuesta_local(*r);
  return r;
}

std::string texto_ayuda() { return "Esto es lo que sé hacer:\n" + lista_ayuda(lineas_ayuda()); }

Respuesta ayuda_para(const std::string& t_lower) {
  std::string t = util::strip_chars(t_lower, " ¿?¡!.,;:");
  // The second strip removes what followed the name: "kelo, ¿qué puedes hacer?" ends as "qué
  // puedes hacer", which must equal one of the phrases in full.
  if (util::empieza_con(t, "kelo")) t = util::strip_chars(t.substr(4), " ¿?¡!.,;:");
  static const std::vector<std::string> frases = {"ayuda", "qué puedes hacer", "que puedes hacer", "qué sabes hacer",
                                                  "que sabes hacer"};
  for (const auto& f : frases)
    if (t == f) return texto_ayuda();
  auto pedidas = palabras_de_tema(tema_pedido(t));
  // With only filler words left, as in "ayuda con esto", the request stays open for the later
  // steps.
  if (pedidas.empty()) return std::nullopt;
  std::vector<LineaAyuda> elegidas;
  for (auto& l : lineas_ayuda()) {
    std::vector<std::string> suyas;
    for (const auto& w : palabras_plegadas(l.tema + " " + util::unir(l.ejemplos, " "))) suyas.push_back(raiz(w));
    // "ayuda con documentos" asks for "documento", which the topic of "respuesta" holds once its
    // words are stemmed the same way. With several words, one missing word is enough to rule the
    // line out.
    bool todas = std::all_of(pedidas.begin(), pedidas.end(), [&suyas](const std::string& w) {
      return std::find(suyas.begin(), suyas.end(), w) != suyas.end();
    });
    if (todas) elegidas.push_back(std::move(l));
  }
  if (elegidas.empty()) return std::nullopt;
  if (elegidas.size() == 1) return elegidas.front().texto();
  return lista_ayuda(elegidas);
}

bool dice_no_esta_en_documentos(const std::string& respuesta_docs) {
  std::string t = util::minusculas(util::trim(respuesta_docs));
  return util::contiene(t, "no está en los documentos") || util::contiene(t, "no esta en los documentos");
}

std::string frase_documento(bool crear, bool imprimir, bool guardado, bool impreso, const std::string& carpeta) {
  if (!crear) return "";
  // "Descargas" gives "en tu carpeta de Descargas"; another name is put in as it is, so
  // "Documentos" gives "en tu carpeta Documentos".
  const std::string en = "en tu carpeta " + (carpeta == "Descargas" ? "de Descargas" : carpeta);
  if (!imprimir) {
    return guardado ? "También he creado un archivo con esta información " + en + "."
                    : "Intenté crear un archivo con esta información, pero hubo un problema al guardarlo.";
  }
  if (!guardado) return "Intenté crear e imprimir un archivo con esta información, pero hubo un problema al guardarlo.";
  return impreso
             ? "He creado un archivo con esta información " + en + " y lo he enviado a imprimir."
             : "He creado un archivo con esta información " + en + ", pero hubo un problema al enviarlo a imprimir.";
}

std::string respuesta_con_documento(const std::string& respuesta, bool crear, bool imprimir) {
  bool guardado = false, impreso = false;
  std::string carpeta = "Descargas";
  // imprimir has no effect without crear: the answer then comes back unchanged.
  if (crear) {
    auto d = documentos_respuesta();
    std::string ruta = d->guardar_respuesta_en_documento(respuesta);
    // An empty path means the save failed; ultima_ruta_creada then keeps the previous document for
    // reprinting.
    if (!ruta.empty()) {
      guardado = true;
      carpeta = d->nombre_carpeta(ruta);
      // Stored before printing, so that after a failed print "imprime otra vez" can try this
      // document again.
      ultima_ruta_creada = ruta;
      if (imprimir) impreso = d->imprimir_archivo(ruta);
    }
  }
  std::string frase = frase_documento(crear, imprimir, guardado, impreso, carpeta);
  return frase.empty() ? respuesta : respuesta + "\n\n" + frase;
}

}  // namespace kelo::core
