#pragma once
// A private BASE_DIR with its documents folder, the OpenAI fake on 127.0.0.1 as the
// process-wide client, and the console lines printed meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_openai.h"
#include "kelo/conversation/openai_cliente.h"
#include "rag_utils/almacen.h"
#include "rag_utils/documentos.h"
#include "support/proceso_kelo.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::test {

class EntornoRag : public ::testing::Test {
 protected:
  void SetUp() override {
    util::fijar_base_dir(base_.ruta());
    ai_.start();
    conversation::fijar_cliente(std::make_shared<conversation::ClienteOpenAI>(ai_.api_key(), ai_.base_url()));
    // Drops a store published earlier in the same process, so the test starts without one.
    rag_utils::publicar_vectorstore(nullptr);
    // The callback holds `this`, so TearDown must detach it before m_ and lineas_ are destroyed.
    util::fijar_observador_log([this](const std::string& l) {
      std::lock_guard<std::mutex> lk(m_);
      lineas_.push_back(l);
    });
  }
  void TearDown() override {
    // ADD_FAILURE is non-fatal: the test fails even if its own checks passed, and the cleanup
    // below still runs.
    for (const auto& r : ai_.rejected()) ADD_FAILURE() << "the OpenAI fake rejected " << r.path << ": " << r.error;
    util::fijar_observador_log({});
    rag_utils::publicar_vectorstore(nullptr);
    conversation::fijar_cliente(nullptr);
    ai_.stop();
  }

  // Embeddings of `dims` floats, answered without compression: big batches stay fast.
  // With `al_reves` the data items come in reverse order.
  void usar_embeddings_cortos(size_t dims, bool al_reves = false) {
    // Captured by value because the hook runs after this call has returned.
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
      // Each index was set before the reversal, so three inputs arrive as 2, 1, 0 and a reader
      // must match by index, not by position.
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

  std::filesystem::path docs() const { return base_.ruta() / "documentos"; }
  std::filesystem::path base() const { return base_.ruta(); }
  void escribir(const std::string& nombre, const std::string& contenido) {
    std::filesystem::create_directories(docs());
    // An existing file is replaced, and the temporary stream closes at the end of the statement,
    // so the content can be read on return.
    std::ofstream(docs() / nombre, std::ios::binary) << contenido;
  }
  static std::string leer(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Returns a copy taken under the lock; the search helpers below work on it without holding the
  // non-recursive mutex.
  std::vector<std::string> lineas() {
    std::lock_guard<std::mutex> lk(m_);
    return lineas_;
  }
  void limpiar_lineas() {
    std::lock_guard<std::mutex> lk(m_);
    lineas_.clear();
  }
  bool hay_linea(const std::string& exacta) {
    auto l = lineas();
    return std::find(l.begin(), l.end(), exacta) != l.end();
  }
  bool hay_linea_que_empieza(const std::string& prefijo) {
    for (const auto& l : lineas())
      if (l.rfind(prefijo, 0) == 0) return true;
    return false;
  }
  // Index of the first line equal to `exacta`, or -1.
  long posicion(const std::string& exacta) {
    auto l = lineas();
    auto it = std::find(l.begin(), l.end(), exacta);
    return it == l.end() ? -1 : static_cast<long>(it - l.begin());
  }

  CarpetaTemporal base_{"kelo-rag"};
  fakes::FakeOpenAI ai_;
  std::mutex m_;
  std::vector<std::string> lineas_;
};

}  // namespace kelo::test
