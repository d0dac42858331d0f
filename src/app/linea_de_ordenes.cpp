/*
 * Answers the command line and sets the working directory. atender_argumentos either returns an
 * exit status, after writing to the streams it was given, or returns absent so that the caller
 * starts the assistant. The help text it prints is assembled by texto_ayuda, which works out the
 * data folder without creating it. entrar_en_carpeta_de_datos is a separate step that changes the
 * directory of the whole process, so it has to run before anything relies on relative paths.
 */
#include "app/linea_de_ordenes.h"

#include <unistd.h>

#include <string>

#include "app/instancia.h"
#include "kelo/core/estado.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::app {

// Apart from the version, the usage line and the data folder, everything here is literal text. In
// the file, setting and environment lists, names are padded so that descriptions start after 31
// characters; the joint MQTT line is the exception.
std::string texto_ayuda() {
  std::string t;
  t += "Kelo " + std::string(core::APP_VERSION) + ": asistente personal de voz en español.\n\n";
  t += std::string(USO) + "\n";
  t += "  --version   muestra la versión y termina\n";
  t += "  --help      muestra esta ayuda y termina\n";
  t += "Sin argumentos arranca el asistente.\n\n";
  t += "Carpeta de datos: " + carpeta_de_datos_prevista().string() + "\n";
  t += "  Es la carpeta del ejecutable cuando se puede escribir en ella (copia portátil, como ./build/kelo);\n";
  t += "  un programa instalado usa $XDG_DATA_HOME/kelo (~/.local/share/kelo); KELO_HOME fija otra.\n\n";
  t += "Archivos de la carpeta de datos:\n";
  t += "  config.json                  ajustes (se crea en el primer arranque, solo legible por el usuario)\n";
  t += "  memoria_kelo.json            memoria a largo plazo sobre el usuario\n";
  t += "  recordatorios_kelo.json      recordatorios\n";
  t += "  documentos/                  documentos propios; documentos/notas_kelo.txt guarda las notas\n";
  t += "  registro_docs.json           registro de los documentos indexados\n";
  t += "  faiss_index/                 índice de búsqueda de los documentos\n";
  t += "  imagenes/                    fotos recibidas por Telegram e imagenes/imagenes_kelo.json\n";
  t += "  musica/                      música local (MP3)\n";
  t += "  dispositivos_wifi.json       dispositivos Wi-Fi con nombre\n";
  t += "  vlc/vlc                      reproductor propio (opcional; si no, vlc del PATH)\n";
  t += "  brain.png, brain.ico         icono propio de la ventana (opcional)\n";
  t += "Los recursos (timbre.mp3, ffmpeg) se buscan en la carpeta de datos, junto al ejecutable,\n";
  t += "en share/kelo de la instalación y en KELO_RESOURCE_DIR, en ese orden.\n";
  t += "Los documentos de respuesta van a la carpeta de descargas del escritorio (xdg-user-dir DOWNLOAD;\n";
  // The lock file's name is spelled out here, so a change to ARCHIVO_BLOQUEO must be repeated in
  // this line.
  t += "si no, ~/Descargas o ~/Downloads). kelo.lock marca el KELO en marcha; kelo.log guarda lo que\n";
  t += "dice la consola (salvo con systemd, que lo guarda en el diario).\n\n";
  t += "Ajustes de config.json:\n";
  t += "  OPENAI_API_KEY               clave de OpenAI (vacía: la variable de entorno OPENAI_API_KEY)\n";
  t += "  puerto_forzado               puerto serie de la placa de botones (vacío: detección automática)\n";
  t += "  TELEGRAM_TOKEN               token del bot (vacío: Telegram desactivado)\n";
  t += "  TELEGRAM_CHAT_ID             chat del dueño\n";
  t += "  TELEGRAM_ALLOWED_CHAT_IDS    chats permitidos\n";
  t += "  TELEGRAM_NAME_MAP            nombres de contactos (nombre=id)\n";
  t += "  MQTT_ENABLED, MQTT_BROKER, MQTT_PORT, MQTT_USER, MQTT_PASS, MQTT_BASE_TOPIC   puente MQTT\n\n";
  // The defaults in parentheses are typed by hand, not read from the code that applies them; both
  // must change together.
  t += "Variables de entorno:\n";
  t += "  OPENAI_API_KEY               clave de OpenAI si config.json no la tiene\n";
  t += "  OPENAI_BASE_URL              API de OpenAI (https://api.openai.com/v1)\n";
  t += "  KELO_TELEGRAM_API_URL        API de bots de Telegram (https://api.telegram.org)\n";
  t += "  KELO_PROBE_ADDR              host:puerto de la prueba de conexión (8.8.8.8:53)\n";
  t += "  KELO_UPDATE_URL              descripción de la actualización (https://www.kelo.app/kelo/version.json)\n";
  t += "  KELO_SERIAL_EXTRA_PORTS      puertos serie adicionales: dispositivo|descripción|fabricante;...\n";
  t += "  KELO_UPDATE_CONSOLE          1: la pregunta de actualización se responde en una consola sin terminal\n";
  t += "  KELO_HA_PREFIX               prefijo del descubrimiento de Home Assistant (homeassistant; vacía: sin él)\n";
  t += "  KELO_HOME                    carpeta de datos (en lugar de la elegida arriba)\n";
  t += "  KELO_RESOURCE_DIR            carpeta adicional de recursos\n";
  t += "  KELO_TELEGRAM_MAX_MB         tamaño máximo de un archivo recibido por Telegram, en MB (20)\n";
  t += "  XDG_DATA_HOME                base de la carpeta de datos de un programa instalado (~/.local/share)\n";
  return t;
}

// Options match exactly and only when alone: an empty string or a different case is refused like
// any unknown word.
std::optional<int> atender_argumentos(int argc, const char* const* argv, std::ostream& salida, std::ostream& errores) {
  // This test comes before argv[1] is read, and also covers an argc of 0.
  if (argc <= 1) return std::nullopt;
  const std::string arg = argv[1];
  if (argc == 2 && arg == "--version") {
    salida << "kelo " << core::APP_VERSION << "\n";
    return 0;
  }
  if (argc == 2 && arg == "--help") {
    salida << texto_ayuda();
    return 0;
  }
  // The first argument that cannot be taken: an unknown one, or whatever follows an option.
  const bool conocida = arg == "--version" || arg == "--help";
  // A known option gets this far only when argc is above 2, so argv[2] exists. "kelo --help x"
  // reports x, while "kelo x --help" reports x as the first argument.
  errores << "kelo: argumento no reconocido: " << (conocida ? argv[2] : argv[1]) << "\n" << USO << "\n";
  // Differs from ESTADO_YA_EN_MARCHA (3), so a caller can tell a bad argument from a second start.
  return 2;
}

void entrar_en_carpeta_de_datos() {
  const auto& base = util::BASE_DIR();
  // When the data folder is the executable's own, the process stays in whatever directory it was
  // started from.
  if (base == util::carpeta_ejecutable()) return;
  // A failure is only logged: the previous directory remains in use, and relative names such as
  // AUDIO_ENTRADA resolve there.
  if (::chdir(base.c_str()) != 0)
    util::log("⚠️ No se pudo usar la carpeta de datos " + base.string() + " como carpeta de trabajo.");
}

}  // namespace kelo::app
