// getUpdates replies of the Bot API: the list of updates and the offset that confirms
// them, then each update as the bot first reads it (the message, its chat, whether it
// carries audio). No chat is allowed here, so every message takes the refusal path and
// nothing is sent anywhere.
#include "comun.h"
#include "kelo/telegram/audio.h"
#include "kelo/telegram/bucle.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  static const conversation::ClienteOpenAI cliente("sk-fuzz", "http://127.0.0.1:9/v1");
  std::string error;
  auto updates = telegram::_leer_updates(fuzz::como_texto(data, size), error);
  if (!updates) {
    KELO_FUZZ_EXIGIR(!error.empty());
    return 0;
  }
  for (const auto& u : updates->updates) {
    KELO_FUZZ_EXIGIR(u.update.is_object() && u.update.contains("update_id"));
    telegram::_procesar_update(u.update, cliente);
    for (const char* clave : {"message", "edited_message"}) {
      if (!u.update.contains(clave)) continue;
      const auto& msg = u.update[clave];
      telegram::_chat_id_de(msg);
      if (!msg.is_object()) continue;
      bool audio = telegram::_es_mensaje_audio(msg);
      auto [id, mime] = telegram::_extraer_file_id_audio(msg);
      // A file id is only taken from a message that counts as audio.
      KELO_FUZZ_EXIGIR(!id || audio);
      telegram::_ext_from_mime(mime);
    }
  }
  return 0;
}
