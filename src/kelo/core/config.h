#pragma once
// config.json: the user's settings, read afresh by every user and written whole. Its keys,
// their types and defaults, and their change notifications are in ajustes.h.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "util/json_archivo.h"

namespace kelo::core {

// The default record: the twelve keys in file order, with the defaults declared with
// the keys (ajustes.h).
util::json config_por_defecto();

// Reads config.json (creating it with the defaults when missing); never fails.
util::json cargar_config();
// Writes the whole record; never fails towards the caller (false when the file could
// not be written). Saves are serialised. Settings are saved through guardar_ajustes
// (ajustes.h), which tells who follows them.
bool guardar_config(const util::json& config);

std::set<std::string> parsear_telegram_allowed_ids(const util::json& valor);
std::map<std::string, std::string> parsear_telegram_name_map(const util::json& valor);

// The Telegram settings held in memory.
struct AjustesTelegram {
  std::optional<std::string> telegram_token;
  std::optional<std::string> telegram_chat_id;
  std::set<std::string> telegram_allowed_chat_ids;
  std::map<std::string, std::string> telegram_name_map;
};
// A copy of the current settings (safe from any thread).
AjustesTelegram ajustes_telegram();
// Replaces all four from a configuration record.
void actualizar_ajustes_telegram_desde_config(const util::json& cfg);
// Makes chat_id the owner's chat when none is set yet, and saves it.
void actualizar_telegram_chat_id_nuevo(const std::string& chat_id);

}  // namespace kelo::core
