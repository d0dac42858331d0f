/*
 * Runs the reminder code against global state that a test can control and read back. SetUp points
 * the base folder at a temporary one, installs a clock that returns ahora_, empties the shared
 * list and installs one recorder for all three outputs. A test then moves the clock, calls the
 * reminder functions and compares the recordings, the list and the file. The mutex m_ guards the
 * clock and the recordings, while the list has its own global lock.
 */
#pragma once
// Shared fixture of the reminder tests: a private BASE_DIR, a clock the test moves by
// hand, and the far ends of the announcements (speech, MQTT, Telegram) recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/reminders/fechas.h"
#include "kelo/reminders/recordatorios.h"
#include "serial_utils/puerto.h"
#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"
#include "support/estado_global.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::test {

// The time parts default to zero: M(2024, 3, 6, 0, 0, 1) is one second past midnight.
inline reminders::Momento M(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return reminders::crear_momento(y, mo, d, h, mi, s, us).value();
}

class EntornoRecordatorios : public ::testing::Test {
 protected:
  void SetUp() override {
    util::fijar_base_dir(base_);
    // Set before the clock is installed, so the reminder code cannot read the empty initial value
    // of ahora_.
    fijar_ahora(M(2024, 3, 5, 10, 0));
    reminders::fijar_reloj([this] {
      std::lock_guard<std::mutex> lk(m_);
      return ahora_;
    });
    {
      std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
      reminders::recordatorios.clear();
    }
    // One object serves the three interfaces and writes into this fixture through a reference, so
    // it must not be called once the fixture is gone.
    auto extremos = std::make_shared<Extremos>(*this);
    core::instalar_voz(extremos);
    core::instalar_mqtt(extremos);
    core::instalar_envio_telegram(extremos);
    core::actualizar_ajustes_telegram_desde_config(util::json::object());
  }

  void TearDown() override {
    // The installed clock captures this fixture, so it has to be removed before the object is
    // destroyed.
    reminders::fijar_reloj({});
    {
      std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
      reminders::recordatorios.clear();
    }
  }

  void fijar_ahora(reminders::Momento m) {
    std::lock_guard<std::mutex> lk(m_);
    ahora_ = m;
  }
  // Seconds convert to microseconds without a cast, so avanzar(62s) works. Only the clock moves; a
  // test must run the reminder pass itself.
  void avanzar(std::chrono::microseconds d) {
    std::lock_guard<std::mutex> lk(m_);
    ahora_ += d;
  }
  reminders::Momento ahora() {
    std::lock_guard<std::mutex> lk(m_);
    return ahora_;
  }

  std::filesystem::path ruta_archivo() const { return base_ / "recordatorios_kelo.json"; }
  std::string leer_archivo() const { return leer(ruta_archivo()); }
  void escribir_archivo(const std::string& contenido) const { escribir(ruta_archivo(), contenido); }
  util::json archivo_json() const { return util::json::parse(leer_archivo()); }
  // A copy of the in-memory list.
  std::vector<util::json> memoria() const {
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    return reminders::recordatorios;
  }
  // Replaces the list with what the file holds, dropping whatever was only in memory.
  void cargar_en_memoria() {
    std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
    reminders::recordatorios = reminders::cargar_recordatorios();
  }

  std::vector<std::string> hablados() {
    std::lock_guard<std::mutex> lk(m_);
    return hablados_;
  }
  std::vector<std::string> publicados() {
    std::lock_guard<std::mutex> lk(m_);
    return publicados_;
  }
  std::vector<std::string> telegram() {
    std::lock_guard<std::mutex> lk(m_);
    return telegram_;
  }
  std::vector<std::string> consola() { return consola_.lineas(); }
  bool consola_contiene(const std::string& parte) { return consola_.contiene(parte); }

  // Declared first, so it is built before the other members and destroyed after them.
  EstadoGlobalGuardado estado_;  // the far ends, the settings and BASE_DIR come back
  Consola consola_;
  CarpetaTemporal carpeta_{"kelo-rem"};
  // Must stay below carpeta_, because members are initialised in order of declaration.
  std::filesystem::path base_ = carpeta_.ruta();
  std::function<void(const std::string&)> al_hablar_;

 private:
  // The far ends of an announcement: what is spoken, published and sent.
  struct Extremos : core::Voz, core::Mqtt, core::EnvioTelegram {
    EntornoRecordatorios& t;
    explicit Extremos(EntornoRecordatorios& prueba) : t(prueba) {}
    void hablar_con_boton(const std::string& texto, const serial_utils::SerialPtr&) override {
      {
        std::lock_guard<std::mutex> lk(t.m_);
        t.hablados_.push_back(texto);
      }
      // Called after m_ is released: the callback may use ahora() or avanzar(), which lock the
      // same non-recursive mutex.
      if (t.al_hablar_) t.al_hablar_(texto);
    }
    void mqtt_publicar(const std::string& suf, const std::string& payload, bool) override {
      std::lock_guard<std::mutex> lk(t.m_);
      // Messages under other suffixes are dropped.
      if (suf == "response") t.publicados_.push_back(payload);
    }
    void enviar_telegram_texto(const std::string& texto, const std::optional<std::string>& chat) override {
      std::lock_guard<std::mutex> lk(t.m_);
      // Stored as chat, bar, text: "hola" to chat 77 becomes "77|hola", and a fixed mark stands in
      // when no chat is given.
      t.telegram_.push_back(chat.value_or("<dueño>") + "|" + texto);
    }
  };

  std::mutex m_;
  reminders::Momento ahora_{};
  std::vector<std::string> hablados_, publicados_, telegram_;
};

}  // namespace kelo::test
