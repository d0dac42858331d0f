// A photo sent to the model: its Base64 text goes into the image's place in the request,
// and nowhere else, whatever the prompt holds.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_openai.h"
#include "openai/cliente.h"

namespace kelo::openai {
namespace {

TEST(RespuestaImagen, LaImagenVaEnSuSitioYElTextoQuedaComoEs) {
  struct Caso {
    const char* nombre;
    std::string texto;
  };
  const Caso casos[] = {
      {"a plain prompt", "¿Qué dice este recibo?"},
      {"a prompt that holds the placeholder", "Lee __KELO_IMAGEN_JPEG__ y dime el monto"},
      {"a prompt that is the placeholder", "__KELO_IMAGEN_JPEG__"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fakes::FakeOpenAI ai;
    ai.start();
    ai.push_response({"Un recibo."});
    const ClienteOpenAI cliente(ai.api_key(), ai.base_url());
    EXPECT_EQ(cliente.response_imagen("gpt-4o-mini", c.texto, "abc"), "Un recibo.");
    const auto reqs = ai.requests("/responses");
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_TRUE(reqs[0].json_body);
    const auto& contenido = (*reqs[0].json_body)["input"][0]["content"];
    ASSERT_EQ(contenido.size(), 2u);
    EXPECT_EQ(contenido[0]["type"], "input_text");
    EXPECT_EQ(contenido[0]["text"], c.texto);
    EXPECT_EQ(contenido[1]["type"], "input_image");
    EXPECT_EQ(contenido[1]["image_url"], "data:image/jpeg;base64,YWJj");
  }
}

}  // namespace
}  // namespace kelo::openai
