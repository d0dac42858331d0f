/*
 * Writes console lines and hands each to an optional observer; one mutex guards the output, the
 * silence flag and the observer.
 */
#include "util/log.h"

#include <cstdio>
#include <mutex>

namespace kelo::util {
namespace {
std::mutex& mutex_log() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& observador() {
  static std::function<void(const std::string&)> f;
  return f;
}
bool g_silencio = false;
}  // namespace

void log(std::string_view linea) {
  std::lock_guard<std::mutex> lk(mutex_log());
  if (!g_silencio) {
    std::fwrite(linea.data(), 1, linea.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // Runs with the mutex held, so an observer must not call log or the two setters: the mutex is
  // not recursive.
  if (observador()) observador()(std::string(linea));
}

void silenciar_consola(bool silencio) {
  std::lock_guard<std::mutex> lk(mutex_log());
  g_silencio = silencio;
}

std::function<void(const std::string&)> fijar_observador_log(std::function<void(const std::string&)> f) {
  std::lock_guard<std::mutex> lk(mutex_log());
  std::swap(observador(), f);
  return f;
}

}  // namespace kelo::util
