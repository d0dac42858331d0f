#pragma once
// Telegram sending and the bot thread (filled by the Telegram subsystem).
#include <memory>
#include <optional>
#include <string>

namespace kelo::core {

// The base class is the absent bot: nothing is sent and no thread starts.
class EnvioTelegram {
 public:
  virtual ~EnvioTelegram() = default;
  // chat_id absent = the owner's chat.
  virtual void enviar_telegram_texto(const std::string& texto, const std::optional<std::string>& chat_id) {}
  virtual void enviar_telegram_audio_desde_texto(const std::string& texto, const std::optional<std::string>& chat_id) {}
  // Starts the bot thread when a token is set.
  virtual void iniciar_telegram() {}
};

std::shared_ptr<EnvioTelegram> envio_telegram();
void instalar_envio_telegram(std::shared_ptr<EnvioTelegram> e);

}  // namespace kelo::core
