#pragma once
// Shared pieces of the Telegram tests: the Telegram settings of a test and the files of a
// folder.
#include <filesystem>
#include <string>
#include <vector>

#include "kelo/core/config.h"
#include "util/json_archivo.h"

namespace kelo::test_tg {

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
