#include "support/consola.h"

#include <algorithm>

#include "util/log.h"

namespace kelo::test {

Consola::Consola() {
  // The console's lock is never held while the log's lock is taken (the log takes this
  // one under its own), so the two always nest in one order. A line that comes before
  // the previous observer is known waits for it, so none skips it.
  auto previo = util::fijar_observador_log([this](const std::string& l) {
    std::function<void(const std::string&)> anterior;
    {
      std::unique_lock<std::mutex> lk(m_);
      cv_.wait(lk, [this] { return listo_; });
      lineas_.push_back(l);
      anterior = anterior_;
    }
    cv_.notify_all();
    if (anterior) anterior(l);
  });
  {
    std::lock_guard<std::mutex> lk(m_);
    anterior_ = std::move(previo);
    listo_ = true;
  }
  cv_.notify_all();
}

Consola::~Consola() {
  std::function<void(const std::string&)> anterior;
  {
    std::lock_guard<std::mutex> lk(m_);
    anterior = anterior_;
  }
  util::fijar_observador_log(std::move(anterior));
}

std::vector<std::string> Consola::lineas() const {
  std::lock_guard<std::mutex> lk(m_);
  return lineas_;
}

std::string Consola::todo() const {
  std::string s;
  for (const auto& l : lineas()) s += l + "\n";
  return s;
}

size_t Consola::contar(std::string_view parte) const {
  auto v = lineas();
  return static_cast<size_t>(
      std::count_if(v.begin(), v.end(), [&](const std::string& l) { return l.find(parte) != std::string::npos; }));
}

bool Consola::tiene(std::string_view linea) const { return posicion(linea) >= 0; }

bool Consola::tiene_prefijo(std::string_view prefijo) const {
  for (const auto& l : lineas())
    if (l.compare(0, prefijo.size(), prefijo) == 0) return true;
  return false;
}

bool Consola::contiene(std::string_view parte) const { return contar(parte) > 0; }

long Consola::posicion(std::string_view linea) const {
  auto v = lineas();
  auto it = std::find(v.begin(), v.end(), linea);
  return it == v.end() ? -1 : static_cast<long>(it - v.begin());
}

void Consola::limpiar() {
  std::lock_guard<std::mutex> lk(m_);
  lineas_.clear();
}

bool Consola::esperar(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds espera) const {
  std::unique_lock<std::mutex> lk(m_);
  size_t visto = 0;
  return cv_.wait_for(lk, espera, [&] {
    if (visto > lineas_.size()) visto = 0;  // cleared meanwhile
    for (; visto < lineas_.size(); ++visto)
      if (pred(lineas_[visto])) return true;
    return false;
  });
}

bool Consola::esperar_linea(std::string_view parte, std::chrono::milliseconds espera) const {
  return esperar([parte](const std::string& l) { return l.find(parte) != std::string::npos; }, espera);
}

}  // namespace kelo::test
