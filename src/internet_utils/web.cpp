/*
 * Answers a question through the OpenAI client with a fixed Spanish prompt followed by the user's
 * words. The reply is trimmed, logged and returned; failures either travel on to the caller or
 * become a sentence that can be spoken.
 */
#include "internet_utils/web.h"

#include "openai/fallos.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::internet_utils {

std::string preguntar_a_kelo_web(const std::string& texto_usuario, const openai::ClienteOpenAI& client) {
  util::log("🌐 KELO buscando en internet...");
  std::string prompt =
      "Te llamas KELO. Eres un asistente de voz que ayuda a Ramiro en su taller, negocio de CNC y vida diaria. "
      "Tienes acceso a una herramienta de búsqueda en internet.\n"
      "\n"
      "INSTRUCCIONES:\n"
      "- Usa la búsqueda en la web solo para datos que cambian en el tiempo   (precios, noticias, clima, novedades, "
      "etc.).\n"
      "- Responde siempre en español, claro y directo.\n"
      "- Si la información es incierta, dilo.\n"
      "\n"
      "Pregunta del usuario:\n" +
      texto_usuario;
  std::string salida;
  try {
    salida = util::trim(client.response_texto("gpt-4.1-mini", prompt, true));
    // A blank reply is replaced, so the caller does not receive an empty string.
    if (salida.empty()) salida = "No pude obtener datos desde internet, intenta nuevamente.";
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error usando web_search: ") + e.what());
    // These failures leave the function here, already logged, and skip the answer log below; the
    // rest continue with a fixed sentence.
    if (openai::fallo_con_frase_propia(e)) throw;
    salida =
        "Intenté buscar en internet pero hubo un problema con la búsqueda. Vuelve a intentarlo más tarde o "
        "pregúntame sin usar internet.";
  }
  util::log("💬 KELO (web): " + salida);
  return salida;
}

}  // namespace kelo::internet_utils
