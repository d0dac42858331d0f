/*
 * Produces the general answer: a system prompt carrying the memory, the tail of the history and
 * the new question go to the chat model, and its reply comes back trimmed. The whole and the
 * streamed form share one message builder, so they differ only in how the text arrives and in when
 * a blank reply counts as a failure. Nothing here stores the exchange; keeping the history is up
 * to the caller. A separate phrase test tells whether an answer admits to lacking current data.
 */
#include "kelo/conversation/respuestas.h"

#include "kelo/conversation/memoria.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::conversation {

std::string prompt_sistema_general(const std::string& memoria_formateada) {
  return "Te llamas KELO. Eres un asistente de voz que ayuda a Ramiro en su taller, negocio de CNC y vida diaria. "
         "Respondes siempre en español, claro, directo y amigable. Usa el historial de la conversación y la siguiente "
         "memoria persistente sobre Ramiro cuando sea útil, sin repetirla textual:\n"
         "\n" +
         memoria_formateada +
         "\n"
         "\n"
         "Si no sabes algo, dilo con naturalidad.";
}

namespace {
std::vector<MensajeChat> mensajes_generales(const std::string& texto_usuario, const std::vector<MensajeChat>& historial,
                                            const util::json& memoria_obj) {
  util::log("🤖 KELO pensando respuesta (modo general)...");
  // Index of the first entry kept. The comparison comes first because the unsigned subtraction
  // would wrap on a short history: 20 entries start at 4, 10 entries start at 0.
  size_t ini = historial.size() > VENTANA_HISTORIAL ? historial.size() - VENTANA_HISTORIAL : 0;
  std::vector<MensajeChat> mensajes;
  mensajes.push_back({"system", prompt_sistema_general(formatear_memoria_para_prompt(memoria_obj))});
  mensajes.insert(mensajes.end(), historial.begin() + static_cast<std::ptrdiff_t>(ini), historial.end());
  // The question is added here, so the history passed in must not hold it yet or the model would
  // read it twice. With a full window the list has 18 messages: 1 + 16 + 1.
  mensajes.push_back({"user", texto_usuario});
  return mensajes;
}
}  // namespace

std::string preguntar_a_kelo_general(const std::string& texto_usuario, const std::vector<MensajeChat>& historial,
                                     const util::json& memoria_obj, const ClienteOpenAI& client) {
  auto mensajes = mensajes_generales(texto_usuario, historial, memoria_obj);
  std::string contenido = util::trim(client.chat_completion("gpt-4o-mini", mensajes));
  // A reply of nothing but blanks becomes an error, so the caller never receives an empty answer.
  if (contenido.empty()) throw ErrorOpenAI(ClaseErrorOpenAI::respuesta_vacia, "the model answered only blanks", 200);
  util::log("💬 KELO (texto): " + contenido);
  return contenido;
}

ClienteOpenAI::FlujoChat preguntar_a_kelo_general_en_flujo(const std::string& texto_usuario,
                                                           const std::vector<MensajeChat>& historial,
                                                           const util::json& memoria_obj, const ClienteOpenAI& client,
                                                           const std::function<bool(std::string_view)>& por_trozo,
                                                           const std::function<bool()>& cancelar) {
  auto mensajes = mensajes_generales(texto_usuario, historial, memoria_obj);
  auto r = client.chat_completion_en_flujo("gpt-4o-mini", mensajes, std::nullopt, por_trozo, cancelar);
  // Trimming happens after the stream, so the pieces already given to por_trozo may carry outer
  // blanks that the returned text lacks.
  r.texto = util::trim(r.texto);
  // An incomplete stream is returned as it is, even with empty text, so the caller must look at
  // completo too.
  if (r.completo && r.texto.empty())
    throw ErrorOpenAI(ClaseErrorOpenAI::respuesta_vacia, "the model answered only blanks", 200);
  util::log("💬 KELO (texto): " + r.texto);
  return r;
}

bool respuesta_indica_sin_internet(const std::string& respuesta) {
  std::string r = util::minusculas(respuesta);
  // The two parts may stand anywhere in the answer: "No puedo ver la bolsa en tiempo real" gives
  // true, while "Los datos llegan en tiempo real" goes on to the list below.
  if (util::contiene(r, "tiempo real")) {
    for (const char* p : {"no tengo", "no dispongo", "no cuento", "no puedo"})
      if (util::contiene(r, p)) return true;
  }
  // Searched inside the lowercased answer, so entries must be written in lower case. What they add
  // to the test above is mainly the phrases without "tiempo real", such as "como modelo de ia".
  static const char* const kFrases[] = {
      "no tengo la capacidad de consultar internet",
      "no tengo la capacidad de consultar internet en tiempo real",
      "no tengo la capacidad de acceder a internet",
      "no tengo acceso a internet en tiempo real",
      "no tengo acceso a información en tiempo real",
      "no tengo acceso a datos en tiempo real",
      "no tengo acceso a información financiera en tiempo real",
      "no tengo acceso a cotizaciones en tiempo real",
      "no tengo acceso a información actualizada",
      "no dispongo de información en tiempo real",
      "no dispongo de datos en tiempo real",
      "no tengo información en tiempo real",
      "no tengo datos en tiempo real",
      "como modelo de lenguaje",
      "como modelo de ia",
      "no puedo darte el precio actual",
      "no puedo darte el valor actual",
      "te recomendaría que consultes una página de finanzas",
      "te recomiendo que consultes una página de finanzas",
      "consulta una página de finanzas o una aplicación de mercado",
  };
  for (const char* f : kFrases)
    if (util::contiene(r, f)) return true;
  return false;
}

}  // namespace kelo::conversation
