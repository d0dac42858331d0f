// The web answer against the OpenAI fake: the request it makes, the answer it gives and
// what it does with a failure.
#include "internet_utils/web.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_openai.h"
#include "openai/cliente.h"
#include "support/consola.h"

namespace kelo::internet_utils {
namespace {

using fakes::FakeError;
using fakes::FakeOpenAI;

const std::string kProblema =
    "Intenté buscar en internet pero hubo un problema con la búsqueda. Vuelve a intentarlo más tarde o "
    "pregúntame sin usar internet.";

TEST(RespuestaWeb, PreguntaConLaBusquedaYDevuelveElTextoOUnaFraseFija) {
  struct Caso {
    const char* nombre;
    std::optional<std::vector<std::string>> partes;  // absent: the request fails with `error`
    std::optional<FakeError> error;
    std::string esperada;
  };
  const Caso casos[] = {
      {"an answer in two parts", std::vector<std::string>{"Hoy ", "llueve en Lima. "}, std::nullopt,
       "Hoy llueve en Lima."},
      {"an empty answer", std::vector<std::string>{"  "}, std::nullopt,
       "No pude obtener datos desde internet, intenta nuevamente."},
      {"a server failure", std::nullopt, FakeError::server_error(), kProblema},
      {"a page that is not JSON", std::nullopt, FakeError::bad_gateway_html(), kProblema},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    FakeOpenAI ai;
    ai.start();
    test::Consola consola;
    if (c.partes) ai.push_response(*c.partes);
    if (c.error) ai.push_error(fakes::kResponses, *c.error);
    const openai::ClienteOpenAI cliente(ai.api_key(), ai.base_url());

    EXPECT_EQ(preguntar_a_kelo_web("¿llueve hoy?", cliente), c.esperada);

    const auto reqs = ai.requests("/responses");
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_TRUE(reqs[0].json_body);
    const auto& body = *reqs[0].json_body;
    EXPECT_EQ(body["model"], "gpt-4.1-mini");
    EXPECT_EQ(body["tools"], util::json::parse(R"([{"type": "web_search"}])"));
    const std::string input = body["input"].get<std::string>();
    EXPECT_EQ(input.substr(input.rfind('\n') + 1), "¿llueve hoy?");
    EXPECT_TRUE(consola.tiene("🌐 KELO buscando en internet...")) << consola.todo();
    EXPECT_TRUE(consola.tiene("💬 KELO (web): " + c.esperada)) << consola.todo();
    EXPECT_EQ(consola.contiene("⚠️ Error usando web_search: "), c.error.has_value()) << consola.todo();
  }
}

// A failure the user can act on is not hidden behind the fixed sentence: the caller says
// what to do about it.
TEST(RespuestaWeb, UnaClaveRechazadaLlegaAlQuePregunta) {
  FakeOpenAI ai;
  ai.start();
  test::Consola consola;
  ai.push_error(fakes::kResponses, FakeError::invalid_api_key());
  const openai::ClienteOpenAI cliente(ai.api_key(), ai.base_url());
  EXPECT_THROW(preguntar_a_kelo_web("¿llueve hoy?", cliente), openai::ErrorOpenAI);
  EXPECT_FALSE(consola.contiene("💬 KELO (web)")) << consola.todo();
}

}  // namespace
}  // namespace kelo::internet_utils
