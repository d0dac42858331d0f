#pragma once
// What the user is told when a request to OpenAI fails: one sentence per kind of failure
// that says what happened and what to do, shared by every chain that answers the user.
#include <exception>
#include <string>

namespace kelo::openai {

inline constexpr const char* FRASE_CLAVE_RECHAZADA = "La clave de OpenAI fue rechazada. Revísala en Configuración.";
inline constexpr const char* FRASE_SALDO_AGOTADO = "Se agotó el saldo de la cuenta de OpenAI.";
inline constexpr const char* FRASE_LIMITE_PETICIONES = "OpenAI está limitando las peticiones. Inténtalo en un momento.";
inline constexpr const char* FRASE_SIN_CONEXION = "No hay conexión con OpenAI. Revisa internet.";
inline constexpr const char* FRASE_SIN_RESPUESTA = "OpenAI no respondió a tiempo. Inténtalo de nuevo en un momento.";
inline constexpr const char* FRASE_RESPUESTA_VACIA = "No obtuve respuesta del modelo. Inténtalo de nuevo.";

struct AvisoFallo {
  std::string frase;    // for the user
  std::string detalle;  // the short cause, for the status detail
};

// The sentence and cause for a failure. `generica` is the caller's own sentence for what
// has none of its own: a 5xx, another refusal of the request, a failure that is not
// OpenAI's.
AvisoFallo aviso_de_fallo(const std::exception& e, const std::string& generica);

// True when the failure has a sentence of its own (key, credit, rate limit, connection,
// empty reply). A step with a fallback of its own (another format, another source) lets
// these through: the fallback would fail the same way and hide what the user can mend.
bool fallo_con_frase_propia(const std::exception& e);

}  // namespace kelo::openai
