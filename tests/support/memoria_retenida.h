#pragma once
// Holds the memory module's requests at the OpenAI fake until the test lets them go, so a
// test sees what the program does while a memory update is still waiting for its model:
//
//   MemoriaRetenida ret(ai_);
//   ... a question is answered ...
//   ASSERT_TRUE(ret.esperar_llegadas(1));
//   ret.soltar();   // the held requests get their scripted answers
//
// The other chat requests are answered as scripted, without waiting.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "fakes/fake_openai.h"

namespace kelo::test {

class MemoriaRetenida {
 public:
  // `al_llegar` runs on the fake's thread as each memory request arrives, before it is held.
  explicit MemoriaRetenida(fakes::FakeOpenAI& ai, std::function<void()> al_llegar = {})
      : e_(std::make_shared<Estado>()) {
    ai.set_hook(fakes::kChat,
                [e = e_, al_llegar = std::move(al_llegar)](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
                  if (!es_memoria(r)) return std::nullopt;
                  if (al_llegar) al_llegar();
                  std::unique_lock<std::mutex> lk(e->m);
                  ++e->llegadas;
                  e->cv.notify_all();
                  e->cv.wait_for(lk, std::chrono::seconds(120), [&] { return e->suelta; });
                  return std::nullopt;
                });
  }
  ~MemoriaRetenida() { soltar(); }
  MemoriaRetenida(const MemoriaRetenida&) = delete;
  MemoriaRetenida& operator=(const MemoriaRetenida&) = delete;

  // True once `n` memory requests have arrived.
  bool esperar_llegadas(int n, std::chrono::seconds espera = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lk(e_->m);
    return e_->cv.wait_for(lk, espera, [&] { return e_->llegadas >= n; });
  }
  int llegadas() const {
    std::lock_guard<std::mutex> lk(e_->m);
    return e_->llegadas;
  }
  // Lets every held and later memory request through.
  void soltar() {
    {
      std::lock_guard<std::mutex> lk(e_->m);
      e_->suelta = true;
    }
    e_->cv.notify_all();
  }

  // A request of the memory module (its system prompt names it).
  static bool es_memoria(const fakes::Request& r) {
    if (!r.json_body || !r.json_body->contains("messages")) return false;
    for (const auto& m : (*r.json_body)["messages"])
      if (m.value("role", "") == "system" && m.value("content", "").find("módulo de MEMORIA") != std::string::npos)
        return true;
    return false;
  }

 private:
  struct Estado {
    mutable std::mutex m;
    std::condition_variable cv;
    int llegadas = 0;
    bool suelta = false;
  };
  std::shared_ptr<Estado> e_;
};

}  // namespace kelo::test
