#pragma once
// Shared pieces of the Telegram tests: a private BASE_DIR and working folder, the console
// lines, and the Telegram settings of a test.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelo/core/config.h"
#include "support/proceso_kelo.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::test_tg {

// A fresh BASE_DIR that is also the current folder (the reply MP3 is written there).
class BaseTemporal {
 public:
  BaseTemporal() : dir_("kelo-tg") {
    anterior_ = std::filesystem::current_path();
    util::fijar_base_dir(dir_.ruta());
    std::filesystem::current_path(dir_.ruta());
  }
  ~BaseTemporal() { std::filesystem::current_path(anterior_); }
  const std::filesystem::path& ruta() const { return dir_.ruta(); }

 private:
  test::CarpetaTemporal dir_;
  std::filesystem::path anterior_;
};

class Consola {
 public:
  Consola() {
    util::fijar_observador_log([this](const std::string& l) {
      std::lock_guard<std::mutex> lk(m_);
      lineas_.push_back(l);
    });
  }
  ~Consola() { util::fijar_observador_log({}); }
  std::vector<std::string> lineas() const {
    std::lock_guard<std::mutex> lk(m_);
    return lineas_;
  }
  size_t contar(const std::string& parte) const {
    size_t n = 0;
    for (const auto& l : lineas())
      if (l.find(parte) != std::string::npos) ++n;
    return n;
  }
  std::string todo() const {
    std::string s;
    for (const auto& l : lineas()) s += l + "\n";
    return s;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lineas_;
};

// Sets the in-memory Telegram settings as config.json would give them.
inline void ajustes(const std::string& token, const std::string& chat_id = "", const std::string& permitidos = "",
                    const util::json& name_map = "") {
  util::json cfg = core::config_por_defecto();
  cfg["TELEGRAM_TOKEN"] = token;
  cfg["TELEGRAM_CHAT_ID"] = chat_id;
  cfg["TELEGRAM_ALLOWED_CHAT_IDS"] = permitidos;
  cfg["TELEGRAM_NAME_MAP"] = name_map;
  core::actualizar_ajustes_telegram_desde_config(cfg);
}

// Files directly inside a folder (names only).
inline std::vector<std::string> archivos_en(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace kelo::test_tg
