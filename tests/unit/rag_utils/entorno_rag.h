#pragma once
// A private BASE_DIR with its documents folder, the OpenAI fake on 127.0.0.1 as the
// process-wide client, and the console lines printed meanwhile (the process-wide state
// comes back afterwards).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_openai.h"
#include "openai/cliente.h"
#include "rag_utils/almacen.h"
#include "rag_utils/documentos.h"
#include "support/archivos.h"
#include "support/estado_base.h"

namespace kelo::test {

class EntornoRag : public PruebaBase {
 protected:
  EntornoRag() : PruebaBase("kelo-rag") {}
  void SetUp() override {
    ai_.start();
    openai::fijar_cliente(std::make_shared<openai::ClienteOpenAI>(ai_.api_key(), ai_.base_url()));
    rag_utils::publicar_vectorstore(nullptr);
  }
  void TearDown() override {
    for (const auto& r : ai_.rejected()) ADD_FAILURE() << "the OpenAI fake rejected " << r.path << ": " << r.error;
    rag_utils::publicar_vectorstore(nullptr);
    ai_.stop();
  }

  // Embeddings of `dims` floats, answered without compression: big batches stay fast.
  // With `al_reves` the data items come in reverse order.
  void usar_embeddings_cortos(size_t dims, bool al_reves = false) {
    ai_.set_hook(fakes::kEmbeddings, [dims, al_reves](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
      const auto& in = (*r.json_body)["input"];
      std::vector<std::string> textos;
      if (in.is_string())
        textos.push_back(in.get<std::string>());
      else
        for (const auto& t : in) textos.push_back(t.get<std::string>());
      util::json data = util::json::array();
      for (size_t i = 0; i < textos.size(); ++i)
        data.push_back(
            {{"object", "embedding"}, {"index", i}, {"embedding", fakes::FakeOpenAI::embedding_for(textos[i], dims)}});
      if (al_reves) std::reverse(data.begin(), data.end());
      util::json body = {{"object", "list"},
                         {"data", data},
                         {"model", "text-embedding-3-small"},
                         {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}};
      fakes::FakeReply rep;
      rep.body = body.dump();
      rep.content_type = "application/json; charset=utf-8";
      return rep;
    });
  }

  std::filesystem::path docs() const { return base() / "documentos"; }
  void escribir(const std::string& nombre, const std::string& contenido) {
    std::filesystem::create_directories(docs());
    test::escribir(docs() / nombre, contenido);
  }
  static std::string leer(const std::filesystem::path& p) { return test::leer(p); }

  std::vector<std::string> lineas() const { return consola_.lineas(); }
  void limpiar_lineas() { consola_.limpiar(); }
  bool hay_linea(const std::string& exacta) const { return consola_.tiene(exacta); }
  bool hay_linea_que_empieza(const std::string& prefijo) const { return consola_.tiene_prefijo(prefijo); }
  // Index of the first line equal to `exacta`, or -1.
  long posicion(const std::string& exacta) const { return consola_.posicion(exacta); }

  fakes::FakeOpenAI ai_;
};

}  // namespace kelo::test
