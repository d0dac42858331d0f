#pragma once
// The console lines printed while a test runs (util::log), collected from every thread.
// Consoles nest: each one also hands the lines on to the observer it found, and puts that
// observer back when it goes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

class Consola {
 public:
  Consola();
  ~Consola();
  Consola(const Consola&) = delete;
  Consola& operator=(const Consola&) = delete;

  std::vector<std::string> lineas() const;
  // Every line followed by a line feed (for failure messages).
  std::string todo() const;
  // Lines containing `parte`.
  size_t contar(std::string_view parte) const;
  // A line equal to `linea` / a line starting with `prefijo` / a line containing `parte`.
  bool tiene(std::string_view linea) const;
  bool tiene_prefijo(std::string_view prefijo) const;
  bool contiene(std::string_view parte) const;
  // Index of the first line equal to `linea`, or -1.
  long posicion(std::string_view linea) const;
  void limpiar();

  // Waits until a line (counted from the last limpiar()) satisfies `pred`.
  bool esperar(const std::function<bool(const std::string&)>& pred,
               std::chrono::milliseconds espera = std::chrono::seconds(10)) const;
  // Waits until a line contains `parte`.
  bool esperar_linea(std::string_view parte, std::chrono::milliseconds espera = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lineas_;
  std::function<void(const std::string&)> anterior_;
  bool listo_ = false;  // anterior_ is set
};

}  // namespace kelo::test
