/*
 * Pauses and resumes other players and lowers and restores the master volume, keeping in two
 * process-wide atomics what has to be undone later. A pause goes to the own player if it is active
 * and otherwise, or if that fails, to the desktop's media control. It may run on a worker thread,
 * which the in-place pause, the resume and the cancel join before they take the music lock.
 * Failures reported as standard exceptions are logged and turned into false or an absent value.
 */
#include "audio_y_volumen/musica_volumen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/medios_pausa.h"
#include "platform/volumen.h"
#include "util/log.h"

namespace kelo::audio_y_volumen {

namespace {

// Written only with g_musica held; being atomic, it can be read without waiting for a command in
// progress.
std::atomic<bool> MUSICA_PAUSADA_POR_KELO{false};
std::mutex g_musica;

// The saved level as one atomic value; a negative value means nothing saved.
constexpr double kNada = -1.0;
std::atomic<double> VOLUMEN_PREVIO{kNada};

std::string dos_decimales(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::mutex g_reproductor;
std::shared_ptr<ReproductorPropio> g_propio;

// The installed own player, or the absent one; the caller keeps its copy for the call.
std::shared_ptr<ReproductorPropio> reproductor_propio() {
  // One shared inactive object stands in for a null pointer, so callers can use the result
  // unchecked.
  static const auto ausente = std::make_shared<ReproductorPropio>();
  std::lock_guard<std::mutex> lk(g_reproductor);
  return g_propio ? g_propio : ausente;
}

bool vlc_activo() {
  try {
    return reproductor_propio()->activo();
  } catch (const std::exception& e) {
    util::log(std::string("[MUSICA] Error consultando VLC: ") + e.what());
    // A failed query counts as not running, which sends the command to the media control instead.
    return false;
  }
}

// Pauses (or continues) the VLC player; false when that failed.
bool controlar_vlc(bool pausar) {
  try {
    auto m = reproductor_propio();
    return pausar ? m->pausar() : m->continuar();
  } catch (const std::exception& e) {
    util::log(std::string("[MUSICA] Error controlando VLC: ") + e.what());
    return false;
  }
}

// The media Play/Pause control; false when nothing was sent or sending failed.
bool tecla_medios(bool pausar) {
  try {
    return pausar ? platform::pausar_reproductor_medios() : platform::reanudar_reproductor_medios();
  } catch (const std::exception& e) {
    util::log(std::string("[MUSICA] Error enviando Reproducir/Pausa: ") + e.what());
    return false;
  }
}

void pausar_ahora() {
  // Held through the whole command, so a second caller waits, then finds the flag set and sends
  // nothing.
  std::lock_guard<std::mutex> lk(g_musica);
  if (MUSICA_PAUSADA_POR_KELO.load()) return;
  bool ok = vlc_activo() ? controlar_vlc(true) : false;
  if (!ok) ok = tecla_medios(true);
  // The flag is set only after a delivered command: after a failed pause, a later resume must not
  // start music that KELO did not stop.
  if (ok) {
    MUSICA_PAUSADA_POR_KELO.store(true);
    util::log("[MUSICA] Pausa solicitada para musica externa.");
  }
}

// The pause running on a worker. Its owner joins it: the next request, our next sound,
// or the end of the process.
struct PausaEnCurso {
  std::mutex m;
  std::thread hilo;
  ~PausaEnCurso() {
    // Destroying a std::thread that is still joinable would terminate the process.
    if (hilo.joinable()) hilo.join();
  }
};

PausaEnCurso& pausa_en_curso() {
  static PausaEnCurso p;
  return p;
}

}  // namespace

void fijar_reproductor_propio(std::shared_ptr<ReproductorPropio> r) {
  std::lock_guard<std::mutex> lk(g_reproductor);
  g_propio = std::move(r);
}

void pausar_musica_externa_en_paralelo() {
  PausaEnCurso& p = pausa_en_curso();
  std::lock_guard<std::mutex> lk(p.m);
  // Assigning over a joinable std::thread terminates the process, so an earlier pause still
  // running is waited for here.
  if (p.hilo.joinable()) p.hilo.join();
  // The worker runs pausar_ahora directly, since pausar_musica_externa would have it wait for its
  // own thread.
  p.hilo = std::thread(pausar_ahora);
}

void esperar_pausa_en_curso() {
  PausaEnCurso& p = pausa_en_curso();
  // Held during the join so that two waiters never join the same thread; the second finds it no
  // longer joinable.
  std::lock_guard<std::mutex> lk(p.m);
  if (p.hilo.joinable()) p.hilo.join();
}

bool musica_pausada_por_kelo() { return MUSICA_PAUSADA_POR_KELO.load(); }

void pausar_musica_externa() {
  esperar_pausa_en_curso();
  pausar_ahora();
}

void reanudar_musica_externa() {
  // Must come before g_musica is taken: the worker needs that lock to finish, so joining it with
  // the lock held would deadlock.
  esperar_pausa_en_curso();
  std::lock_guard<std::mutex> lk(g_musica);
  if (!MUSICA_PAUSADA_POR_KELO.load()) return;
  bool ok = vlc_activo() ? controlar_vlc(false) : false;
  if (!ok) ok = tecla_medios(false);
  // If neither route took the command the flag stays set, and a later call tries again.
  if (ok) {
    MUSICA_PAUSADA_POR_KELO.store(false);
    util::log("[MUSICA] Reanudacion solicitada para musica externa.");
  }
}

void cancelar_reanudacion_musica() {
  esperar_pausa_en_curso();
  std::lock_guard<std::mutex> lk(g_musica);
  if (MUSICA_PAUSADA_POR_KELO.exchange(false)) util::log("[MUSICA] Se omitira la reanudacion automatica.");
}

std::optional<double> obtener_volumen_maestro() {
  try {
    return platform::leer_volumen_maestro();
  } catch (const platform::SinControlVolumen& e) {
    util::log(std::string("[VOL] No se pudo obtener el control de volumen: ") + e.what());
  } catch (const std::exception& e) {
    util::log(std::string("[VOL] No se pudo leer el volumen maestro: ") + e.what());
  }
  return std::nullopt;
}

void establecer_volumen_maestro(double nivel) {
  // NaN passes through std::clamp unchanged because its comparisons are false, so it is turned
  // into silence first.
  if (std::isnan(nivel)) nivel = 0.0;
  nivel = std::clamp(nivel, 0.0, 1.0);
  try {
    platform::fijar_volumen_maestro(nivel);
    util::log("[VOL] Volumen maestro establecido a " + dos_decimales(nivel));
  } catch (const platform::SinControlVolumen& e) {
    util::log(std::string("[VOL] No se pudo obtener el control de volumen: ") + e.what());
  } catch (const std::exception& e) {
    util::log(std::string("[VOL] No se pudo cambiar el volumen maestro: ") + e.what());
  }
}

void bajar_volumen_para_escuchar() {
  // A saved level of 0.0 counts too, since only negative values mean nothing is saved.
  if (VOLUMEN_PREVIO.load() >= 0.0) return;
  std::optional<double> actual = obtener_volumen_maestro();
  if (!actual) return;
  double nada = kNada;
  // Only the first of two concurrent callers saves its reading.
  if (!VOLUMEN_PREVIO.compare_exchange_strong(nada, *actual)) return;
  // With the master at 0.60, 0.60 is already saved when 0.15 is set; a second call returns early,
  // so 0.15 never replaces 0.60 as the level to restore.
  establecer_volumen_maestro(VOL_ESCUCHAR);
  util::log("[VOL] Bajando volumen de " + dos_decimales(*actual) + " a " + dos_decimales(VOL_ESCUCHAR) +
            " para escuchar.");
}

void restaurar_volumen() {
  // Reading and forgetting in one step lets only one of two concurrent callers restore the level.
  double previo = VOLUMEN_PREVIO.exchange(kNada);
  if (previo < 0.0) return;
  establecer_volumen_maestro(previo);
  util::log("[VOL] Volumen restaurado a " + dos_decimales(previo));
}

std::optional<double> volumen_previo() {
  double v = VOLUMEN_PREVIO.load();
  if (v < 0.0) return std::nullopt;
  return v;
}

}  // namespace kelo::audio_y_volumen
