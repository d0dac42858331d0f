// The test-support pieces every other test relies on: the saved process-wide state comes
// back whole (the registry is a plain copy, not looked at here), console captures nest,
// and working folders go away with their object.
#include <gtest/gtest.h>

#include <thread>

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"
#include "support/estado_global.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;

TEST(EstadoGlobalGuardado, TodoVuelveComoEstaba) {
  const fs::path base_antes = util::BASE_DIR();
  std::vector<std::string> vistas;
  // Installed before the state is saved, so that the last check can tell whether the observer
  // itself comes back. It refers to the local `vistas` and therefore has to be removed before the
  // test returns.
  util::fijar_observador_log([&](const std::string& l) { vistas.push_back(l); });
  {
    std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
    core::historial_simple = {{"usuario", "hola"}};
    core::memoria = util::json{{"personal", {{"nombre", "Ana"}}}};
    core::ultima_respuesta_util = "antes";
  }
  util::json cfg = core::config_por_defecto();
  cfg["TELEGRAM_TOKEN"] = "1:tok";
  cfg["TELEGRAM_ALLOWED_CHAT_IDS"] = "7, 8";
  cfg["TELEGRAM_NAME_MAP"] = "Ána=7";
  core::actualizar_ajustes_telegram_desde_config(cfg);
  const auto telegram_antes = core::ajustes_telegram();

  {
    // Saves on construction and restores when the block ends. It is declared first, so it is
    // destroyed last, after `otra` has gone.
    EstadoGlobalGuardado guardado;
    reiniciar_estado_global();
    // Confirms that the reset really empties the state before the lines below fill it with other
    // values.
    EXPECT_TRUE(core::historial_simple.empty());
    EXPECT_FALSE(core::ajustes_telegram().telegram_token);
    CarpetaTemporal otra;
    util::fijar_base_dir(otra.ruta());
    util::fijar_observador_log({});
    core::historial_chat.push_back({"user", "x"});
    core::memoria = util::json::object();
    core::ultima_ruta_creada = "/tmp/x";
    core::actualizar_ajustes_telegram_desde_config(core::config_por_defecto());
    // Neither a client nor a cancel event was set before the block, so restoring them means going
    // back to null.
    conversation::fijar_cliente(std::make_shared<conversation::ClienteOpenAI>("sk-x", "http://127.0.0.1:9/v1"));
    core::fijar_tts_cancel_event(std::make_shared<util::Evento>());
  }

  EXPECT_EQ(util::BASE_DIR(), base_antes);
  EXPECT_TRUE(core::historial_chat.empty());
  EXPECT_EQ(core::historial_simple.size(), 1u);
  EXPECT_EQ(core::memoria["personal"]["nombre"], "Ana");
  EXPECT_EQ(core::ultima_respuesta_util, "antes");
  EXPECT_EQ(core::ultima_ruta_creada, "");
  EXPECT_FALSE(conversation::cliente());
  EXPECT_FALSE(core::tts_cancel_event());
  const auto telegram = core::ajustes_telegram();
  EXPECT_EQ(telegram.telegram_token, telegram_antes.telegram_token);
  EXPECT_EQ(telegram.telegram_allowed_chat_ids, telegram_antes.telegram_allowed_chat_ids);
  EXPECT_EQ(telegram.telegram_name_map, telegram_antes.telegram_name_map);
  util::log("después");
  // Exactly one line: the observer is back, and nothing was logged to it earlier.
  EXPECT_EQ(vistas, std::vector<std::string>{"después"});
  util::fijar_observador_log({});
}

TEST(Consola, LasCapturasSeAnidanYEsperanLineasDeOtrosHilos) {
  Consola fuera;
  util::log("uno");
  {
    Consola dentro;
    std::thread hilo([] { util::log("dos desde otro hilo"); });
    // Waits for a line containing this text, so the check does not depend on when the thread gets
    // to run.
    EXPECT_TRUE(dentro.esperar_linea("desde otro hilo"));
    hilo.join();
    EXPECT_EQ(dentro.lineas(), std::vector<std::string>{"dos desde otro hilo"});
  }
  util::log("tres");
  // The outer capture also receives what was logged while the inner one was active.
  EXPECT_EQ(fuera.lineas(), (std::vector<std::string>{"uno", "dos desde otro hilo", "tres"}));
  // Counts lines and not occurrences: "uno" and "dos desde otro hilo" contain an "o", however many
  // times, and "tres" has none.
  EXPECT_EQ(fuera.contar("o"), 2u);
  EXPECT_TRUE(fuera.tiene_prefijo("dos "));
  EXPECT_EQ(fuera.posicion("tres"), 2);
  fuera.limpiar();
  EXPECT_FALSE(fuera.esperar_linea("uno", std::chrono::milliseconds(1)));
}

TEST(CarpetaDeTrabajo, EsElDirectorioActualYSeBorraAlFinal) {
  const fs::path antes = fs::current_path();
  fs::path ruta;
  {
    CarpetaDeTrabajo carpeta("kelo-soporte");
    ruta = carpeta.ruta();
    EXPECT_EQ(fs::current_path(), ruta);
    // The explicit length keeps all four bytes; built from the literal alone, the string would end
    // at the zero byte. Writing by relative name and reading by full path shows that the file
    // landed in this folder.
    escribir("a.bin", std::string("x\0y\n", 4));
    EXPECT_EQ(leer(ruta / "a.bin"), std::string("x\0y\n", 4));
    // A missing file reads as an empty string, so this result alone does not tell it from an empty
    // file.
    EXPECT_EQ(leer(ruta / "no_existe"), "");
  }
  EXPECT_EQ(fs::current_path(), antes);
  EXPECT_FALSE(fs::exists(ruta));
}

}  // namespace
}  // namespace kelo::test
